#pragma once
// What a route answers: a status with a body (JSON, mostly), or an event stream.

#include <json/json.h>

#include <boost/beast/http/status.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::service {

class EventSubscription;

struct HttpReply {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string contentType;
    std::string body;
    /// Headers beyond those every answer gets (the security headers, Cache-Control); a name may
    /// come more than once (Set-Cookie).
    std::vector<std::pair<std::string, std::string>> headers;
    /// Answers are "Cache-Control: no-store" unless a route says they may be kept.
    bool cacheable = false;
    /// Set for an event stream: the connection then writes its events until it ends.
    std::shared_ptr<EventSubscription> stream;
    /// The route's pattern, for the request metrics (empty when no route matched).
    std::string route;

    static HttpReply json(boost::beast::http::status status, const Json::Value& value);
    /// `{"error": message, "field": field}`, the field left out when empty.
    static HttpReply error(boost::beast::http::status status, std::string_view message,
                           std::string_view field = {});
    static HttpReply text(boost::beast::http::status status, std::string body, std::string contentType);
    static HttpReply eventStream(std::shared_ptr<EventSubscription> subscription);
};

}  // namespace nimbrel::service
