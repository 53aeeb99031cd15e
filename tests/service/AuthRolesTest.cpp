/*
 * Checks which role each kind of request needs and that the authorizer holds callers to it,
 * whether they come with a session cookie or an API token. The harness creates the users, sessions
 * and tokens; the decision is then made from the request's fields and the stored accounts. A
 * refusal tells two cases apart: an unknown caller is Unauthenticated, a known one with too low a
 * role is Forbidden.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/support/AuthHarness.h"

namespace nimbrel::service {
namespace {

using test::AuthHarness;

TEST(AuthRolesTest, RolesAndPermissions) {
    // Name and parser must stay inverse to each other. The parser is also exact: the capitalised
    // "Admin" below gives no role.
    for (Role role : {Role::Viewer, Role::Operator, Role::Admin}) EXPECT_EQ(parseRole(roleName(role)), role);
    EXPECT_FALSE(parseRole("Admin"));
    EXPECT_FALSE(parseRole("root"));
    const std::pair<Permission, Role> table[] = {
        {Permission::Read, Role::Viewer},           {Permission::RunJobs, Role::Operator},
        {Permission::ManageUsers, Role::Admin},     {Permission::ManageTokens, Role::Admin},
        {Permission::ManageSchedules, Role::Admin}, {Permission::ManageTrust, Role::Admin},
        {Permission::ManageSettings, Role::Admin},
    };
    for (const auto& [permission, role] : table) EXPECT_EQ(requiredRole(permission), role);
}

// Each role against a read, a job and an admin change, through a browser session (with its CSRF
// token) and through an API token, asked through the function object the HTTP server holds.
TEST(AuthRolesTest, EachRoleReachesWhatItMayAndNoMore) {
    AuthHarness harness;
    const Authorizer authorize = harness.accounts.authorizer();
    struct Route {
        std::string_view method;
        Role required;
        bool changesState;
    };
    // The needed roles are looked up from the permissions, so the expected outcomes below also
    // depend on the table checked in the test above.
    const Route read{"GET", requiredRole(Permission::Read), false};
    const Route job{"POST", requiredRole(Permission::RunJobs), true};
    const Route admin{"PUT", requiredRole(Permission::ManageUsers), true};
    struct Case {
        Role role;
        Route route;
        AuthOutcome outcome;
    };
    // All nine pairs of role and route are listed, so both the lowest role that may pass and the
    // highest that may not are covered for each route.
    const Case cases[] = {
        {Role::Viewer, read, AuthOutcome::Allowed},    {Role::Viewer, job, AuthOutcome::Forbidden},
        {Role::Viewer, admin, AuthOutcome::Forbidden}, {Role::Operator, read, AuthOutcome::Allowed},
        {Role::Operator, job, AuthOutcome::Allowed},   {Role::Operator, admin, AuthOutcome::Forbidden},
        {Role::Admin, read, AuthOutcome::Allowed},     {Role::Admin, job, AuthOutcome::Allowed},
        {Role::Admin, admin, AuthOutcome::Allowed},
    };
    std::map<Role, AuthHarness::Browser> browsers;
    std::map<Role, std::string> tokens;
    // Each user is named after its role, which lets the expected principals below be worked out
    // from the role alone. The viewer's and operator's tokens are made before the user "admin"
    // exists, so the acting name is only recorded here, not looked up.
    for (Role role : {Role::Viewer, Role::Operator, Role::Admin}) {
        const std::string name(roleName(role));
        harness.addUser(name, role);
        browsers[role] = harness.signIn(name);
        tokens[role] =
            "Bearer " + std::string(harness.accounts.createToken("admin", name + "-token", role).text.view());
    }

    for (const Case& c : cases) {
        const AuthHarness::Browser& browser = browsers[c.role];
        // The fields are method, path, authorization header, cookie, CSRF token, peer address,
        // needed role and whether state changes. The session call leaves the header empty, and the
        // token call leaves the cookie and CSRF token empty, so each is judged by one credential.
        const AuthDecision bySession =
            authorize({c.route.method, "/api/v1/x", "", browser.cookie, browser.csrf, "198.18.0.10",
                       c.route.required, c.route.changesState});
        const AuthDecision byToken = authorize({c.route.method, "/api/v1/x", tokens[c.role], "", "",
                                                "198.18.0.10", c.route.required, c.route.changesState});
        for (const AuthDecision& decision : {bySession, byToken}) {
            EXPECT_EQ(decision.outcome, c.outcome) << roleName(c.role) << " " << c.route.method;
            // The caller's own role is reported even when the request is refused, so the decision
            // tells who was turned away, not only that someone was.
            EXPECT_EQ(decision.role, c.role);
            EXPECT_EQ(decision.refusal,
                      c.outcome == AuthOutcome::Allowed ? AuthRefusal::None : AuthRefusal::RoleTooLow);
        }
        EXPECT_EQ(bySession.principal, roleName(c.role));
        EXPECT_EQ(byToken.principal, "token:" + std::string(roleName(c.role)) + "-token");
    }

    // No credentials at all: 401 whatever the route.
    for (const Route& route : {read, job, admin}) {
        // Without a credential the role is never weighed, so even the read that a viewer may do
        // gives Unauthenticated and no principal.
        const AuthDecision decision = authorize(
            {route.method, "/api/v1/x", "", "", "", "198.18.0.10", route.required, route.changesState});
        EXPECT_EQ(decision.outcome, AuthOutcome::Unauthenticated);
        EXPECT_EQ(decision.refusal, AuthRefusal::NoCredentials);
        EXPECT_TRUE(decision.principal.empty());
    }
}

// The role must be taken from the account at each request, not kept from sign-in. The same cookie
// and CSRF token are used throughout, so only the account changes between the calls.
TEST(AuthRolesTest, RoleChangeReachesALiveSession) {
    AuthHarness harness;
    harness.addUser("root-admin", Role::Admin);
    harness.addUser("alice", Role::Operator);
    const AuthHarness::Browser alice = harness.signIn("alice");
    EXPECT_TRUE(harness.request(alice, "POST", Role::Operator, true, alice.csrf).allowed());
    ASSERT_EQ(harness.accounts.setRole("root-admin", "alice", Role::Viewer), AccountOutcome::Done);
    const AuthDecision decision = harness.request(alice, "POST", Role::Operator, true, alice.csrf);
    EXPECT_EQ(decision.outcome, AuthOutcome::Forbidden);
    EXPECT_EQ(decision.role, Role::Viewer);
    ASSERT_EQ(harness.accounts.removeUser("root-admin", "alice"), AccountOutcome::Done);
    // With the account gone the session no longer stands for anyone, so the answer is
    // Unauthenticated, where the demotion gave Forbidden.
    EXPECT_EQ(harness.request(alice, "GET", Role::Viewer, false, "").outcome, AuthOutcome::Unauthenticated);
}

}  // namespace
}  // namespace nimbrel::service
