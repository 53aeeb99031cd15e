#pragma once
// Who may do what in the service. Roles are ordered: each one may do everything the ones below it
// may, so a route names the least role it needs and `roleAllows` decides.

#include <optional>
#include <string_view>

namespace nimbrel::service {

enum class Role { Viewer = 0, Operator = 1, Admin = 2 };

/// What a request does, for routes to pick their required role from one table.
enum class Permission {
    Read,             // devices, jobs, schedules, events, metrics
    RunJobs,          // start and cancel jobs
    ManageUsers,      // accounts and their roles
    ManageTokens,     // API tokens
    ManageSchedules,  // backups and rollouts on a schedule
    ManageTrust,      // certificate pins
    ManageSettings,   // the service's settings
};

/// "viewer", "operator", "admin".
std::string_view roleName(Role role);
/// The role of one of those names (exact, lowercase); nothing for any other text.
std::optional<Role> parseRole(std::string_view text);

/// The least role that may do `permission`: viewers read, operators run jobs, admins do the rest.
Role requiredRole(Permission permission);

/// True when a principal of role `held` may use a route that needs `required`.
inline bool roleAllows(Role held, Role required) {
    return static_cast<int>(held) >= static_cast<int>(required);
}

}  // namespace nimbrel::service
