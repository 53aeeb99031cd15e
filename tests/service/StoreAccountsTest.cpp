// Users, API tokens, browser sessions and the audit trail on both back ends: what is
// written comes back, names stay unique, and what has ended (an expired session, a disabled user, a
// revoked token) no longer lets anyone in.

#include <gtest/gtest.h>

#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreAccountsTest = test::StoreBackendTest;

User user(const std::string& name, Role role) {
    return {0, name, role, "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g", 1000, false};
}

template <typename Call>
StoreErrorKind errorOf(Call&& call) {
    try {
        call();
    } catch (const StoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return StoreErrorKind::Database;
}

TEST_P(StoreAccountsTest, UsersRoundTripWithUniqueNames) {
    AccountRepository& accounts = store().accounts();
    EXPECT_EQ(accounts.activeAdminCount(), 0u);
    const std::int64_t alice = accounts.addUser(user("alice", Role::Admin));
    const std::int64_t bob = accounts.addUser(user("bob", Role::Viewer));
    EXPECT_EQ(errorOf([&] { accounts.addUser(user("alice", Role::Viewer)); }), StoreErrorKind::Conflict);
    EXPECT_EQ(errorOf([&] { accounts.addUser(user("", Role::Viewer)); }), StoreErrorKind::Invalid);

    const auto found = accounts.findUser("alice");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, alice);
    EXPECT_EQ(found->role, Role::Admin);
    EXPECT_EQ(found->passwordHash, user("", Role::Admin).passwordHash);
    EXPECT_EQ(found->createdAt, 1000);
    EXPECT_FALSE(found->disabled);
    EXPECT_EQ(accounts.findUser(bob)->name, "bob");
    EXPECT_FALSE(accounts.findUser("carol").has_value());
    EXPECT_FALSE(accounts.findUser("ALICE").has_value());
    EXPECT_EQ(accounts.activeAdminCount(), 1u);

    EXPECT_TRUE(accounts.setRole(bob, Role::Admin));
    EXPECT_TRUE(accounts.setPasswordHash(bob, "$argon2id$new"));
    EXPECT_EQ(accounts.findUser(bob)->passwordHash, "$argon2id$new");
    EXPECT_EQ(accounts.activeAdminCount(), 2u);
    EXPECT_TRUE(accounts.setDisabled(alice, true));
    EXPECT_EQ(accounts.activeAdminCount(), 1u);
    EXPECT_TRUE(accounts.findUser(alice)->disabled);
    EXPECT_FALSE(accounts.setRole(999, Role::Admin));
    ASSERT_EQ(accounts.users().size(), 2u);
    EXPECT_EQ(accounts.users()[0].name, "alice");
    EXPECT_TRUE(accounts.removeUser(bob));
    EXPECT_FALSE(accounts.removeUser(bob));
    EXPECT_EQ(accounts.users().size(), 1u);
}

TEST_P(StoreAccountsTest, TokensAndSessionsLetInOnlyWhileTheyLast) {
    AccountRepository& accounts = store().accounts();
    const std::int64_t alice = accounts.addUser(user("alice", Role::Operator));

    accounts.addToken({"tk_1", "prometheus", Role::Viewer, "hash-1", 100, std::nullopt, false});
    accounts.addToken({"tk_2", "deploy", Role::Operator, "hash-2", 200, std::nullopt, false});
    EXPECT_EQ(errorOf([&] {
                  accounts.addToken({"tk_1", "again", Role::Admin, "h", 300, std::nullopt, false});
              }),
              StoreErrorKind::Conflict);
    auto token = accounts.findToken("tk_1");
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->name, "prometheus");
    EXPECT_EQ(token->role, Role::Viewer);
    EXPECT_EQ(token->hash, "hash-1");
    EXPECT_FALSE(token->lastUsed.has_value());
    EXPECT_TRUE(accounts.touchToken("tk_1", 150));
    EXPECT_EQ(accounts.findToken("tk_1")->lastUsed, std::optional<UnixTime>(150));
    EXPECT_TRUE(accounts.revokeToken("tk_1"));
    EXPECT_FALSE(accounts.revokeToken("tk_1"));
    EXPECT_TRUE(accounts.findToken("tk_1")->revoked);
    EXPECT_FALSE(accounts.findToken("tk_9").has_value());
    ASSERT_EQ(accounts.tokens().size(), 2u);
    EXPECT_EQ(accounts.tokens()[1].id, "tk_2");

    accounts.addSession({"sid-hash-1", alice, "csrf-hash-1", 1000, 2000});
    accounts.addSession({"sid-hash-2", alice, "csrf-hash-2", 1500, 5000});
    const auto session = accounts.findSession("sid-hash-1", 1999);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->userId, alice);
    EXPECT_EQ(session->csrfHash, "csrf-hash-1");
    EXPECT_EQ(session->createdAt, 1000);
    EXPECT_EQ(session->expiresAt, 2000);
    EXPECT_FALSE(accounts.findSession("sid-hash-1", 2000).has_value());
    EXPECT_EQ(accounts.removeExpiredSessions(2000), 1u);
    EXPECT_TRUE(accounts.findSession("sid-hash-2", 2000).has_value());
    EXPECT_EQ(errorOf([&] { accounts.addSession({"sid-x", 999, "c", 1, 2}); }), StoreErrorKind::NotFound);
    // A failing statement's error names no value bound into it.
    try {
        accounts.addSession({"sid-hash-2", alice, "csrf-hash-secret", 1000, 2000});
        ADD_FAILURE() << "a session id was taken twice";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreErrorKind::Database);
        EXPECT_EQ(std::string(error.what()).find("csrf-hash-secret"), std::string::npos) << error.what();
    }

    // A disabled user's sessions end with it, and none can start.
    EXPECT_TRUE(accounts.setDisabled(alice, true));
    EXPECT_FALSE(accounts.findSession("sid-hash-2", 2000).has_value());
    EXPECT_EQ(errorOf([&] {
                  accounts.addSession({"sid-hash-3", alice, "c", 2100, 9000});
              }),
              StoreErrorKind::Invalid);
    EXPECT_TRUE(accounts.setDisabled(alice, false));
    EXPECT_FALSE(accounts.findSession("sid-hash-2", 2000).has_value());
    accounts.addSession({"sid-hash-4", alice, "c4", 2100, 9000});
    EXPECT_TRUE(accounts.removeSession("sid-hash-4"));
    EXPECT_FALSE(accounts.findSession("sid-hash-4", 2200).has_value());
}

TEST_P(StoreAccountsTest, AuditTrailNewestFirstByTimeUserAndTarget) {
    AuditRepository& audit = store().audit();
    audit.recordAudit({0, 100, "alice", "user.add", "bob", "role viewer"});
    audit.recordAudit({0, 200, "bob", "reboot", "AA:BB:CC:00:00:01", ""});
    audit.recordAudit({0, 300, "alice", "token.add", "prometheus", "role viewer"});
    audit.recordAudit({0, 400, "alice", "reboot", "aa:bb:cc:00:00:01", "it's a 'test'; --"});
    EXPECT_EQ(errorOf([&] { audit.recordAudit({0, 500, "", "reboot", "", ""}); }), StoreErrorKind::Invalid);

    AuditQuery all;
    const auto trail = audit.auditTrail(all);
    ASSERT_EQ(trail.size(), 4u);
    EXPECT_EQ(trail[0].at, 400);
    EXPECT_EQ(trail[0].detail, "it's a 'test'; --");
    EXPECT_EQ(trail[3].action, "user.add");
    EXPECT_EQ(trail[3].target, "bob");
    EXPECT_GT(trail[0].id, trail[3].id);

    AuditQuery byUser;
    byUser.user = "alice";
    EXPECT_EQ(audit.auditTrail(byUser).size(), 3u);
    AuditQuery byTarget;
    byTarget.target = "AA:BB:CC:00:00:01";
    EXPECT_EQ(audit.auditTrail(byTarget).size(), 2u);
    AuditQuery window;
    window.since = 200;
    window.until = 400;
    const auto middle = audit.auditTrail(window);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0].at, 300);
    AuditQuery page;
    page.limit = 1;
    page.offset = 1;
    ASSERT_EQ(audit.auditTrail(page).size(), 1u);
    EXPECT_EQ(audit.auditTrail(page)[0].at, 300);
}

NIMBREL_STORE_BACKENDS(StoreAccountsTest);

}  // namespace
}  // namespace nimbrel::store
