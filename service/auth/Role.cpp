/*
 * Maps roles to their names and back, and permissions to the least role that holds them.
 */
#include "service/auth/Role.h"

namespace nimbrel::service {

std::string_view roleName(Role role) {
    switch (role) {
        case Role::Viewer:
            return "viewer";
        case Role::Operator:
            return "operator";
        case Role::Admin:
            return "admin";
    }
    return "viewer";
}

std::optional<Role> parseRole(std::string_view text) {
    // Comparing against `roleName` keeps both directions in step, but a new role must also join
    // this list.
    for (Role role : {Role::Viewer, Role::Operator, Role::Admin})
        if (text == roleName(role)) return role;
    return std::nullopt;
}

Role requiredRole(Permission permission) {
    switch (permission) {
        case Permission::Read:
            return Role::Viewer;
        case Permission::RunJobs:
            return Role::Operator;
        case Permission::ManageUsers:
        case Permission::ManageTokens:
        case Permission::ManageSchedules:
        case Permission::ManageTrust:
        case Permission::ManageSettings:
            return Role::Admin;
    }
    // A value without a case above needs the highest role, so an omission refuses instead of
    // granting.
    return Role::Admin;
}

}  // namespace nimbrel::service
