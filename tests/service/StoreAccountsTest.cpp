// The accounts' store and the audit trail on both back ends: the contract the accounts rely on
// (names and ids unique, a session with its user, times to the second), and the accounts
// themselves over the database: a user signs in, a token authorizes, and what has ended (a
// disabled user, a revoked token) no longer lets anyone in, after a restart too.

#include <gtest/gtest.h>

#include "service/auth/Accounts.h"
#include "support/ManualWallClock.h"
#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreAccountsTest = test::StoreBackendTest;
using service::Role;
using service::WallClock;

// Exercises the account store and the audit trail directly, then runs the account logic on top of
// the same two. The test bodies reach the database through store(), so one set of expectations
// serves whichever back end the parameter selects. Helpers build records from fixed values, which
// lets whole records be compared with == and catches a field lost on the way. Within a test each
// step relies on the rows left by those before it, so the order of the calls matters.
WallClock::TimePoint at(long long seconds) {
    return WallClock::TimePoint(std::chrono::seconds(seconds));
}

// Hash and creation time are the same for every record, so equal arguments give equal records. The
// store keeps the hash as plain text and does not need it to be a real one.
service::UserRecord user(const std::string& name, Role role) {
    return {name, role, "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g", false, at(1000)};
}

TEST_P(StoreAccountsTest, UsersTokensAndSessionsKeepTheAccountsContract) {
    service::AccountStore& accounts = store().accounts();
    EXPECT_TRUE(accounts.addUser(user("alice", Role::Admin)));
    EXPECT_TRUE(accounts.addUser(user("bob", Role::Viewer)));
    // A taken name returns false and leaves the first record alone: the lookup below still finds
    // an Admin.
    EXPECT_FALSE(accounts.addUser(user("alice", Role::Viewer)));
    EXPECT_EQ(accounts.findUser("alice"), user("alice", Role::Admin));
    EXPECT_FALSE(accounts.findUser("ALICE").has_value());
    // Differs from the stored bob in role, disabled flag and hash, so an update that skipped one
    // of them would show in the comparison.
    service::UserRecord changed = user("bob", Role::Operator);
    changed.disabled = true;
    changed.passwordHash = "$argon2id$other";
    EXPECT_TRUE(accounts.updateUser(changed));
    EXPECT_EQ(accounts.findUser("bob"), changed);
    // An update never inserts: carol is unknown, and the list below does not contain her.
    EXPECT_FALSE(accounts.updateUser(user("carol", Role::Admin)));
    EXPECT_EQ(accounts.listUsers(), (std::vector<service::UserRecord>{user("alice", Role::Admin), changed}));

    // The two empty values at the end are lastUsed and revoked, which must come back unset and not
    // as time zero.
    const service::TokenRecord token{"tk1", "prometheus", Role::Viewer, "digest-1", "alice", at(100), {}, {}};
    EXPECT_TRUE(accounts.addToken(token));
    EXPECT_FALSE(accounts.addToken(token));
    EXPECT_EQ(accounts.findToken("tk1"), token);
    EXPECT_TRUE(accounts.touchToken("tk1", at(150)));
    EXPECT_FALSE(accounts.touchToken("tk9", at(150)));
    // Starts from the record as read back, so the whole-record update keeps the time written by
    // touchToken.
    service::TokenRecord revoked = *accounts.findToken("tk1");
    EXPECT_EQ(revoked.lastUsed, at(150));
    revoked.revoked = at(200);
    EXPECT_TRUE(accounts.updateToken(revoked));
    // Revoking marks a token; it stays in the list.
    EXPECT_EQ(accounts.listTokens(), std::vector<service::TokenRecord>{revoked});

    const service::SessionRecord first{"s1", "alice", "digest-s1", "198.18.0.7", at(1000), at(1000)};
    const service::SessionRecord second{"s2", "alice", "digest-s2", "198.18.0.8", at(1100), at(1500)};
    const service::SessionRecord third{"s3", "bob", "digest-s3", "198.18.0.9", at(1200), at(1200)};
    EXPECT_TRUE(accounts.addSession(first));
    EXPECT_TRUE(accounts.addSession(second));
    EXPECT_TRUE(accounts.addSession(third));
    EXPECT_FALSE(accounts.addSession(first));
    // A session for an unknown user throws, whereas a repeated id merely returns false.
    EXPECT_THROW(accounts.addSession({"s4", "nobody", "d", "", at(1), at(1)}), StoreError);
    EXPECT_EQ(accounts.findSession("s1"), first);
    EXPECT_EQ(accounts.sessionsOf("alice"), (std::vector<service::SessionRecord>{first, second}));
    EXPECT_TRUE(accounts.touchSession("s1", at(1300)));
    EXPECT_EQ(accounts.findSession("s1")->lastSeen, at(1300));
    // Last seen before 1400 (s1, s3) or created before 1050 (s1).
    EXPECT_EQ(accounts.removeSessionsBefore(at(1400), at(1050)), 2u);
    // s2, created at 1100 and last seen at 1500, passes both bounds and is the one left. s1 fails
    // both and is still counted once.
    EXPECT_EQ(accounts.sessionsOf("alice"), std::vector<service::SessionRecord>{second});
    // The cleanup freed the id, so s3 can be added again; it gives bob a session to lose when he
    // is removed.
    EXPECT_TRUE(accounts.addSession(third));
    EXPECT_EQ(accounts.removeSessionsOf("alice"), 1u);
    // A user goes with its sessions.
    EXPECT_TRUE(accounts.removeUser("bob"));
    EXPECT_FALSE(accounts.removeUser("bob"));
    EXPECT_FALSE(accounts.findSession("s3").has_value());
    EXPECT_FALSE(accounts.removeSession("s3"));
}

TEST_P(StoreAccountsTest, AccountsSignInAndAuthorizeOverTheDatabase) {
    test::ManualWallClock clock;
    service::AuthSettings settings;
    settings.passwordLimits = service::PasswordLimits::minimum();
    // Held by pointer so that it can be destroyed and built anew around the reopened store.
    auto accounts = std::make_unique<service::Accounts>(store().accounts(), store().audit(), settings, clock);
    // The first argument only names who acts. No account called root exists, and none is needed.
    ASSERT_EQ(accounts->addUser("root", "alice", Role::Admin, service::SecretText::copyOf("correct horse")),
              service::AccountOutcome::Done);
    ASSERT_EQ(accounts->addUser("alice", "bob", Role::Viewer, service::SecretText::copyOf("battery staple")),
              service::AccountOutcome::Done);
    const service::SignIn signIn =
        accounts->signIn("alice", service::SecretText::copyOf("correct horse"), "198.18.0.10");
    ASSERT_EQ(signIn.outcome, service::SignInOutcome::SignedIn);
    const std::string_view setCookie = signIn.setCookie.view();
    // Keeps the name=value part before the first semicolon; the attributes after it are for the
    // browser and are not sent back in a Cookie header.
    const std::string cookie(setCookie.substr(0, setCookie.find(';')));
    const std::string csrf(signIn.csrfToken.view());
    service::NewToken token = accounts->createToken("alice", "deploy", Role::Operator);
    ASSERT_EQ(token.outcome, service::AccountOutcome::Done);
    const std::string bearer = "Bearer " + std::string(token.text.view());

    // A restart: the accounts read everything back from the database.
    accounts.reset();
    // The accounts object refers to the store's repositories, so it is released before the store
    // is reopened.
    reopen();
    accounts = std::make_unique<service::Accounts>(store().accounts(), store().audit(), settings, clock);
    // A POST that asks for Operator: alice passes as Admin, a higher role, and the deploy token
    // with exactly that role.
    const auto change = [&](std::string_view authorization, std::string_view cookieHeader,
                            std::string_view csrfHeader) {
        return accounts->authorize({"POST", "/api/v1/jobs", authorization, cookieHeader, csrfHeader,
                                    "198.18.0.10", Role::Operator, true});
    };
    EXPECT_TRUE(change("", cookie, csrf).allowed());
    EXPECT_EQ(change("", cookie, csrf).principal, "alice");
    // A cookie alone does not permit a change; it needs the CSRF token too. A bearer token, tried
    // next, needs neither.
    EXPECT_FALSE(change("", cookie, "").allowed());
    EXPECT_TRUE(change(bearer, "", "").allowed());
    EXPECT_EQ(change(bearer, "", "").principal, "token:deploy");

    ASSERT_EQ(accounts->revokeToken("alice", "deploy"), service::AccountOutcome::Done);
    EXPECT_FALSE(change(bearer, "", "").allowed());
    // Refused while alice is the only admin. Once bob is one as well, the same change goes
    // through.
    ASSERT_EQ(accounts->setDisabled("root", "alice", true), service::AccountOutcome::LastAdmin);
    ASSERT_EQ(accounts->setRole("root", "bob", Role::Admin), service::AccountOutcome::Done);
    ASSERT_EQ(accounts->setDisabled("bob", "alice", true), service::AccountOutcome::Done);
    EXPECT_FALSE(change("", cookie, csrf).allowed());
    // Disabling a user deletes the sessions, beyond merely refusing them.
    EXPECT_TRUE(store().accounts().sessionsOf("alice").empty());

    // Every change in the trail, with the name of who made it.
    AuditQuery byBob;
    byBob.user = "bob";
    const auto bobs = store().audit().auditTrail(byBob);
    ASSERT_FALSE(bobs.empty());
    EXPECT_EQ(bobs.front().target, "alice");
    AuditQuery all;
    // Zero means no limit here, not an empty page.
    all.limit = 0;
    bool tokenRevoked = false;
    for (const StoredAuditEvent& entry : store().audit().auditTrail(all)) {
        tokenRevoked = tokenRevoked || (entry.action == "token.revoke" && entry.user == "alice");
        EXPECT_EQ(entry.detail.find(csrf), std::string::npos);
    }
    EXPECT_TRUE(tokenRevoked);
}

TEST_P(StoreAccountsTest, AuditTrailNewestFirstByTimeUserAndTarget) {
    AuditRepository& audit = store().audit();
    audit.recordAudit(test::auditEvent(100, "alice", "user.add", "bob", "role viewer"));
    audit.recordAudit(test::auditEvent(200, "bob", "reboot", "AA:BB:CC:00:00:01"));
    audit.recordAudit(test::auditEvent(300, "alice", "token.add", "prometheus", "role viewer"));
    // Through the accounts' interface, as they write it.
    service::AuditSink& sink = audit;
    // The address is in lower case where the earlier reboot had it in upper case; the query by
    // target below finds both.
    sink.record(test::auditEvent(400, "alice", "reboot", "aa:bb:cc:00:00:01", "it's a 'test'; --"));
    EXPECT_THROW(audit.recordAudit(test::auditEvent(500, "", "reboot", "")), StoreError);

    AuditQuery all;
    const auto trail = audit.auditTrail(all);
    // Four and not five: the event without a user was refused and left no row.
    ASSERT_EQ(trail.size(), 4u);
    EXPECT_EQ(trail[0].at, 400);
    EXPECT_EQ(trail[0].user, "alice");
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
    // since is inclusive and until exclusive: of the times 100, 200, 300 and 400 only 200 and 300
    // remain.
    window.since = 200;
    window.until = 400;
    const auto middle = audit.auditTrail(window);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0].at, 300);
    AuditQuery page;
    // Skips the entry at 400 and takes one, the entry at 300.
    page.limit = 1;
    page.offset = 1;
    ASSERT_EQ(audit.auditTrail(page).size(), 1u);
    EXPECT_EQ(audit.auditTrail(page)[0].at, 300);
}

// Parameterized tests do not run until they are instantiated with their back ends.
NIMBREL_STORE_BACKENDS(StoreAccountsTest);

}  // namespace
}  // namespace nimbrel::store
