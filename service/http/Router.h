#pragma once
// Picks the route for a request by method and path pattern, asks the authorizer when the route
// needs a role, and runs the route. Answers 404 for a path no route has, 405 (with Allow) for a
// method the path does not take, 400 naming the part of the request that is malformed, 401 and
// 403 as the authorizer says (and 403 for a role below the route's), 500 when a route or the
// authorizer throws.
//
// Routes are added before the server starts; `handle` then runs on the server's threads, several
// at once, and changes nothing.

#include <boost/beast/http/verb.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/auth/Authorizer.h"
#include "service/auth/Role.h"
#include "service/http/ApiRequest.h"
#include "service/http/HttpReply.h"
#include "service/http/RoutePattern.h"

namespace nimbrel::service {

struct RouteAccess {
    std::optional<Role> role;   // nothing: open to anyone (the sign-in itself)
    bool changesState = false;  // a cookie session then needs its CSRF token

    static RouteAccess open() { return {std::nullopt, false}; }
    static RouteAccess read(Role role = Role::Viewer) { return {role, false}; }
    static RouteAccess change(Role role) { return {role, true}; }
};

class Router {
  public:
    using Handler = std::function<HttpReply(const ApiRequest&)>;

    /// Throws std::invalid_argument for a malformed pattern or one that repeats a route's method
    /// and shape.
    void add(boost::beast::http::verb method, std::string_view pattern, RouteAccess access, Handler handler);
    /// Without one, every route that needs a role answers 401. It is called on the server's
    /// threads, several at once.
    void setAuthorizer(Authorizer authorizer);

    HttpReply handle(const HttpMessage& message, std::string_view peer) const;

    struct RouteInfo {
        boost::beast::http::verb method;
        std::string pattern;
        RouteAccess access;
    };
    /// Every route, in the order added (for the API description's check).
    std::vector<RouteInfo> routes() const;

  private:
    struct Route {
        boost::beast::http::verb method;
        RoutePattern pattern;
        RouteAccess access;
        Handler handler;
    };
    HttpReply run(const Route& route, const HttpMessage& message, std::string_view path,
                  std::string_view queryText, std::vector<std::pair<std::string, std::string>> params,
                  std::string_view peer) const;

    std::vector<Route> routes_;
    Authorizer authorizer_;
};

}  // namespace nimbrel::service
