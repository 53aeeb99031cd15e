/*
 * Looks up a request's parameters, query values and headers, and parses its body as a JSON object.
 * The lookups return views into the request, which must outlive them.
 */
#include "service/http/ApiRequest.h"

#include <memory>

namespace nimbrel::service {

namespace http = boost::beast::http;

// An absent name and an empty value both give an empty view.
std::string_view ApiRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

// Unlike `param`, this tells an absent name from an empty value; the first match wins.
std::optional<std::string_view> ApiRequest::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

std::string_view ApiRequest::header(http::field field) const {
    const auto found = message.find(field);
    if (found == message.end()) return {};
    return {found->value().data(), found->value().size()};
}

// Nothing returned means success; otherwise the reply is the error to send and `out` is untouched.
std::optional<HttpReply> ApiRequest::jsonBody(Json::Value& out) const {
    std::string_view type = header(http::field::content_type);
    // Drops parameters: "application/json; charset=utf-8" becomes "application/json".
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (type != "application/json")
        return HttpReply::error(http::status::unsupported_media_type,
                                "the body must be sent as application/json", "Content-Type");
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Set after `strictMode`, which writes its own stack limit; it bounds the recursion that
    // nested input can cause.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& body = message.body();
    std::string errors;
    Json::Value parsed;
    if (!reader->parse(body.data(), body.data() + body.size(), &parsed, &errors))
        return HttpReply::error(http::status::bad_request, "the body is not valid JSON", "body");
    if (!parsed.isObject())
        return HttpReply::error(http::status::bad_request, "the body must be a JSON object", "body");
    out = std::move(parsed);
    return std::nullopt;
}

}  // namespace nimbrel::service
