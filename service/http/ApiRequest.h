#pragma once
// A request as a route sees it: the message Beast parsed, what the router read from its target,
// and who is asking (the authorizer's answer).

#include <json/json.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/auth/Role.h"
#include "service/http/HttpReply.h"

namespace nimbrel::service {

using HttpMessage = boost::beast::http::request<boost::beast::http::string_body>;

struct ApiRequest {
    const HttpMessage& message;
    std::string_view path;                                    // the target without its query, as sent
    std::string_view route;                                   // the pattern that matched
    std::vector<std::pair<std::string, std::string>> params;  // from the pattern, decoded
    std::vector<std::pair<std::string, std::string>> query;   // decoded, in order
    std::string_view peer;                                    // the client's address
    std::string principal;                                    // empty on an open route
    Role role = Role::Viewer;
    std::optional<std::uint64_t> lastEventId;  // from Last-Event-ID, for event streams

    /// A path parameter; empty when the pattern has none of that name.
    std::string_view param(std::string_view name) const;
    /// The first query value of that name.
    std::optional<std::string_view> queryValue(std::string_view name) const;
    std::string_view header(boost::beast::http::field field) const;

    /// The body as a JSON object into `out`; else the answer to give: 415 when it is not sent as
    /// application/json, 400 naming the field "body" when it does not parse or is not an object.
    std::optional<HttpReply> jsonBody(Json::Value& out) const;
};

}  // namespace nimbrel::service
