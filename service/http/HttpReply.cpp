#include "service/http/HttpReply.h"

#include "service/http/EventSubscription.h"

namespace nimbrel::service {

HttpReply HttpReply::json(boost::beast::http::status status, const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    HttpReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = Json::writeString(writer, value);
    return reply;
}

HttpReply HttpReply::error(boost::beast::http::status status, std::string_view message,
                           std::string_view field) {
    Json::Value value(Json::objectValue);
    value["error"] = std::string(message);
    if (!field.empty()) value["field"] = std::string(field);
    return json(status, value);
}

HttpReply HttpReply::text(boost::beast::http::status status, std::string body, std::string contentType) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

HttpReply HttpReply::eventStream(std::shared_ptr<EventSubscription> subscription) {
    HttpReply reply;
    reply.contentType = "text/event-stream";
    reply.stream = std::move(subscription);
    return reply;
}

}  // namespace nimbrel::service
