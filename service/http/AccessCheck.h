#pragma once
// What the router asks before it runs a route that needs a role, and the answer. The accounts
// behind it (tokens, cookie sessions and their CSRF tokens) are not the router's: whoever starts
// the server plugs them in as a function.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "service/http/RouteRole.h"

namespace nimbrel::service {

struct AccessQuery {
    std::string_view method;         // "GET", "POST", ...
    std::string_view path;           // the target without its query
    std::string_view authorization;  // the Authorization header; empty when absent
    std::string_view cookie;         // the Cookie header; empty when absent
    std::string_view csrfToken;      // the X-CSRF-Token header; empty when absent
    std::string_view peer;           // the client's address, without the port
    RouteRole required = RouteRole::Admin;
    bool changesState = true;  // a cookie session then needs its CSRF token
};

enum class AccessOutcome {
    Allowed,
    Unauthenticated,  // 401: no credentials, or credentials not accepted
    Forbidden,        // 403: known, but not allowed (a missing CSRF token, too little role)
};

struct AccessDecision {
    AccessOutcome outcome = AccessOutcome::Unauthenticated;
    std::string principal;  // who, for the audit
    RouteRole role = RouteRole::Viewer;
    std::string reason;  // for the error body; never names an account or echoes a secret

    static AccessDecision allow(std::string principal, RouteRole role) {
        return {AccessOutcome::Allowed, std::move(principal), role, {}};
    }
    static AccessDecision unauthenticated(std::string reason) {
        return {AccessOutcome::Unauthenticated, {}, RouteRole::Viewer, std::move(reason)};
    }
    static AccessDecision forbidden(std::string reason) {
        return {AccessOutcome::Forbidden, {}, RouteRole::Viewer, std::move(reason)};
    }
};

/// Called on the server's threads, several at once: it must be safe for that.
using AccessCheck = std::function<AccessDecision(const AccessQuery&)>;

}  // namespace nimbrel::service
