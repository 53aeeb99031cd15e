#pragma once
// The least role a route needs; each role may do everything the ones below it may.

#include <string_view>

namespace nimbrel::service {

enum class RouteRole { Viewer = 0, Operator = 1, Admin = 2 };

/// "viewer", "operator", "admin".
constexpr std::string_view routeRoleName(RouteRole role) {
    switch (role) {
        case RouteRole::Viewer:
            return "viewer";
        case RouteRole::Operator:
            return "operator";
        case RouteRole::Admin:
            return "admin";
    }
    return "admin";
}

constexpr bool routeRoleAllows(RouteRole held, RouteRole required) {
    return static_cast<int>(held) >= static_cast<int>(required);
}

}  // namespace nimbrel::service
