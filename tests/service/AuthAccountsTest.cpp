/*
 * Drives account and token changes through a harness that ties the account service to a store, an
 * audit log and a clock the test can read back. The tests make a change through
 * `harness.accounts`, then look at the store or the audit log themselves, so a returned outcome is
 * checked against what really happened. The clock moves only when a test advances it, which is why
 * audit times and last-used stamps can be compared for equality. Each test builds its own harness,
 * and the race test builds one per round, so no state carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/AuthHarness.h"

namespace nimbrel::service {
namespace {

using test::AuthHarness;

TEST(AuthAccountsTest, NameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The cases sit on both sides of a border: 64 characters pass and 65 fail, a digit may lead
    // but a dot or dash may not. A capital is refused, not folded to lower case. The last name
    // gives its length, 3, because a string built from the bare literal would stop at the NUL and
    // become the valid name "a".
    const Case cases[] = {
        {"alice", true},
        {"a", true},
        {"ops.team-1", true},
        {"x@site", true},
        {"0day", true},
        {std::string(64, 'a'), true},
        {"", false},
        {"Alice", false},
        {".hidden", false},
        {"-x", false},
        {"a b", false},
        {"a:b", false},
        {"a/b", false},
        {std::string(65, 'a'), false},
        {"caf\xc3\xa9", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Accounts::validName(c.name), c.valid) << c.name;
}

TEST(AuthAccountsTest, AddUserRefusesBadInputAndStoresNothing) {
    AuthHarness harness;
    // Each of the three calls has one thing wrong and the rest right, so the outcome can only come
    // from the rule it names.
    EXPECT_EQ(harness.accounts.addUser("root", "Alice", Role::Admin, SecretText::copyOf("correct horse")),
              AccountOutcome::InvalidName);
    EXPECT_EQ(harness.accounts.addUser("root", "alice", Role::Admin, SecretText::copyOf("short")),
              AccountOutcome::PasswordTooShort);
    EXPECT_EQ(
        harness.accounts.addUser("root", "alice", Role::Admin, SecretText::copyOf(std::string(1025, 'p'))),
        AccountOutcome::PasswordTooLong);
    // A refusal has to come before any write: no user is stored, and no audit entry tells of a
    // change that never took place.
    EXPECT_TRUE(harness.store.listUsers().empty());
    EXPECT_TRUE(harness.audit.events().empty());
    EXPECT_FALSE(harness.accounts.hasAdmin());

    harness.addUser("alice", Role::Admin);
    // The second call asks for Viewer while the stored role is Admin. The check on the store below
    // would catch an add that reported the clash but had already overwritten the account.
    EXPECT_EQ(harness.accounts.addUser("root", "alice", Role::Viewer, SecretText::copyOf("another horse")),
              AccountOutcome::NameTaken);
    EXPECT_EQ(harness.store.findUser("alice")->role, Role::Admin);
    EXPECT_TRUE(harness.accounts.hasAdmin());
}

TEST(AuthAccountsTest, LastAdminIsKept) {
    AuthHarness harness;
    harness.addUser("alice", Role::Admin);
    harness.addUser("bob", Role::Operator);
    // The rule has to hold on each path by which an admin can be lost: a lower role, disabling and
    // removal. Bob is only an operator, so he does not count as a second admin.
    EXPECT_EQ(harness.accounts.setRole("alice", "alice", Role::Operator), AccountOutcome::LastAdmin);
    EXPECT_EQ(harness.accounts.setDisabled("alice", "alice", true), AccountOutcome::LastAdmin);
    EXPECT_EQ(harness.accounts.removeUser("alice", "alice"), AccountOutcome::LastAdmin);
    // The outcome alone would not show a change that was made first and refused afterwards, so the
    // stored account is read too.
    EXPECT_EQ(harness.store.findUser("alice")->role, Role::Admin);
    EXPECT_FALSE(harness.store.findUser("alice")->disabled);

    // A disabled admin is no admin: it does not let the last enabled one go.
    harness.addUser("carol", Role::Admin);
    // Asserted because the next check means nothing if carol is still enabled: alice would then
    // not be the last admin and could be demoted.
    ASSERT_EQ(harness.accounts.setDisabled("alice", "carol", true), AccountOutcome::Done);
    EXPECT_EQ(harness.accounts.setRole("alice", "alice", Role::Viewer), AccountOutcome::LastAdmin);

    // With a second enabled admin the first may go, and then the second is the last.
    ASSERT_EQ(harness.accounts.setDisabled("alice", "carol", false), AccountOutcome::Done);
    // The role change leaves alice a viewer and carol the only enabled admin. That is why carol's
    // own removal is refused next, while alice's removal goes through.
    EXPECT_EQ(harness.accounts.setRole("carol", "alice", Role::Viewer), AccountOutcome::Done);
    EXPECT_EQ(harness.accounts.removeUser("carol", "carol"), AccountOutcome::LastAdmin);
    EXPECT_EQ(harness.accounts.removeUser("carol", "alice"), AccountOutcome::Done);
    EXPECT_FALSE(harness.store.findUser("alice"));
    EXPECT_TRUE(harness.accounts.hasAdmin());
    // Other users are not held back by the rule.
    EXPECT_EQ(harness.accounts.setRole("carol", "bob", Role::Viewer), AccountOutcome::Done);
    EXPECT_EQ(harness.accounts.removeUser("carol", "bob"), AccountOutcome::Done);
}

// Each thread takes admin standing from the other account, one by role and one by disabling, so
// looking for another enabled admin and writing the change must be one step across both
// operations. If the role change wins, bob is a viewer and alice is the last admin; if the
// disabling wins, bob is the last. One run may miss the bad interleaving, hence 50 rounds.
TEST(AuthAccountsTest, TwoAdminsDemotingEachOtherAtOnceLeaveOne) {
    for (int round = 0; round < 50; ++round) {
        AuthHarness harness;
        harness.addUser("alice", Role::Admin);
        harness.addUser("bob", Role::Admin);
        AccountOutcome byAlice{};
        AccountOutcome byBob{};
        {
            // A jthread joins when it is destroyed, so the end of this block waits for both calls.
            // Without the block the checks below would read the outcomes while the threads may
            // still be writing them.
            std::jthread alice([&] { byAlice = harness.accounts.setRole("alice", "bob", Role::Viewer); });
            std::jthread bob([&] { byBob = harness.accounts.setDisabled("bob", "alice", true); });
        }
        EXPECT_TRUE(harness.accounts.hasAdmin()) << round;
        // The comparisons add up as 0 or 1. Two Done would mean both admins went, and two
        // LastAdmin would mean that neither change was let through.
        EXPECT_EQ((byAlice == AccountOutcome::Done) + (byBob == AccountOutcome::Done), 1) << round;
        EXPECT_EQ((byAlice == AccountOutcome::LastAdmin) + (byBob == AccountOutcome::LastAdmin), 1) << round;
    }
}

TEST(AuthAccountsTest, EveryChangeIsAuditedWithItsActor) {
    AuthHarness harness;
    harness.addUser("alice", Role::Admin);  // by "root", the command line's local account
    ASSERT_EQ(harness.accounts.addUser("alice", "bob", Role::Viewer, SecretText::copyOf("bob's password")),
              AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.setRole("alice", "bob", Role::Operator), AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.setPassword("alice", "bob", SecretText::copyOf("bob's new password")),
              AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.setDisabled("alice", "bob", true), AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.createToken("alice", "prometheus", Role::Viewer).outcome,
              AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.revokeToken("alice", "prometheus"), AccountOutcome::Done);
    ASSERT_EQ(harness.accounts.removeUser("alice", "bob"), AccountOutcome::Done);
    // Refused changes and changes to what already is leave no entry.
    EXPECT_EQ(harness.accounts.setRole("alice", "nobody", Role::Admin), AccountOutcome::NoSuchUser);
    EXPECT_EQ(harness.accounts.setRole("alice", "alice", Role::Admin), AccountOutcome::Done);

    // The whole list is compared, so an extra, missing or misplaced entry fails as well as a wrong
    // one. A role change records the old and the new role, while the password entry has an empty
    // detail. All entries share one time because the clock is not advanced here.
    const std::vector<AuditEvent> expected = {
        {harness.clock.now(), "root", "user.add", "alice", "role admin"},
        {harness.clock.now(), "alice", "user.add", "bob", "role viewer"},
        {harness.clock.now(), "alice", "user.role", "bob", "viewer -> operator"},
        {harness.clock.now(), "alice", "user.password", "bob", ""},
        {harness.clock.now(), "alice", "user.disable", "bob", ""},
        {harness.clock.now(), "alice", "token.create", "prometheus", "role viewer"},
        {harness.clock.now(), "alice", "token.revoke", "prometheus", ""},
        {harness.clock.now(), "alice", "user.remove", "bob", ""},
    };
    EXPECT_EQ(harness.audit.events(), expected);
}

TEST(AuthAccountsTest, TokenIsShownOnceAndStoredHashed) {
    AuthHarness harness;
    const NewToken made = harness.accounts.createToken("alice", "ci", Role::Operator);
    ASSERT_EQ(made.outcome, AccountOutcome::Done);
    const std::string text(made.text.view());
    // Prefix, 24 hex digits of id, '_', 43 characters of base64 for 32 random bytes.
    EXPECT_TRUE(text.starts_with("nimbrel_" + made.id + "_")) << text;
    // This makes 76 characters. 32 bytes are 256 bits, and at 6 bits a character that takes 43
    // characters without padding.
    EXPECT_EQ(text.size(), 8u + 24 + 1 + 43);
    const std::string secret = text.substr(8 + 24 + 1);
    EXPECT_EQ(harness.accounts.createToken("alice", "ci2", Role::Operator).text.view().substr(0, 8),
              "nimbrel_");
    EXPECT_NE(harness.accounts.createToken("alice", "ci3", Role::Operator).text.view(), text);

    // Neither the token nor its secret part is anywhere in the store; its digest is.
    const std::string stored = harness.store.everythingStored();
    EXPECT_EQ(stored.find(text), std::string::npos);
    EXPECT_EQ(stored.find(secret), std::string::npos);
    const TokenRecord record = *harness.store.findToken(made.id);
    EXPECT_EQ(record.digest.size(), 64u);
    EXPECT_EQ(record.name, "ci");
    EXPECT_EQ(record.createdBy, "alice");
    // Last-used stays empty until the token is first accepted, so a token that was never used can
    // be told apart.
    EXPECT_FALSE(record.lastUsed);

    // The listing shows what the token is, never the token.
    const std::vector<TokenInfo> listed = harness.accounts.tokens();
    // The three are ci, ci2 and ci3, all made above.
    ASSERT_EQ(listed.size(), 3u);

    const AuthDecision decision = harness.bearer("Bearer " + text, "POST", Role::Operator, true);
    EXPECT_EQ(decision.outcome, AuthOutcome::Allowed);
    // The principal is built from the token's name, not from alice, who made it.
    EXPECT_EQ(decision.principal, "token:ci");
    EXPECT_EQ(decision.role, Role::Operator);
    EXPECT_EQ(decision.credential, CredentialKind::Token);
    EXPECT_EQ(harness.store.findToken(made.id)->lastUsed, harness.clock.now());

    // Last-used moves no more than once a minute.
    harness.clock.advance(std::chrono::seconds(30));
    // The lower-case scheme and the two spaces are deliberate: both must be accepted. The stamp is
    // 30 seconds old here and has to stay where it was.
    ASSERT_TRUE(harness.bearer("bearer  " + text, "GET", Role::Viewer, false).allowed());
    EXPECT_EQ(harness.store.findToken(made.id)->lastUsed, harness.clock.now() - std::chrono::seconds(30));
    // This brings the stamp's age to exactly 60 seconds, which is already enough for it to move.
    harness.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(harness.bearer("Bearer " + text, "GET", Role::Viewer, false).allowed());
    EXPECT_EQ(harness.store.findToken(made.id)->lastUsed, harness.clock.now());
}

TEST(AuthAccountsTest, WrongRevokedOrMalformedTokenIsRefused) {
    AuthHarness harness;
    const std::string text(harness.accounts.createToken("alice", "ci", Role::Admin).text.view());
    std::string tampered = text;
    // Choosing between two letters makes sure the character really changes, whatever the random
    // token ends in.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    std::string otherId = text;
    // Index 8 is the first digit of the id, right after the prefix, so this token names an id that
    // was not issued.
    otherId[8] = otherId[8] == '0' ? '1' : '0';
    const std::string refusedHeaders[] = {
        "Bearer " + tampered,
        "Bearer " + otherId,
        "Basic " + text,
        "Bearer",
        "Bearer ",
        text,
        "Bearer x" + text,
        "Bearer " + text.substr(0, text.size() - 1),
        "Bearer nbs_" + text.substr(8),
    };
    // Every header gets the same refusal, whether the secret, the id, the scheme or the form is
    // wrong, so the answer does not tell which part failed.
    for (const std::string& header : refusedHeaders) {
        const AuthDecision decision = harness.bearer(header, "GET", Role::Viewer, false);
        EXPECT_EQ(decision.outcome, AuthOutcome::Unauthenticated) << header;
        EXPECT_EQ(decision.refusal, AuthRefusal::BadCredentials) << header;
    }

    // Shows that the untouched token works; otherwise the refusals after revoking would prove
    // nothing.
    ASSERT_TRUE(harness.bearer("Bearer " + text, "GET", Role::Viewer, false).allowed());
    EXPECT_EQ(harness.accounts.revokeToken("alice", "ci"), AccountOutcome::Done);
    EXPECT_EQ(harness.bearer("Bearer " + text, "GET", Role::Viewer, false).outcome,
              AuthOutcome::Unauthenticated);
    // Revoking looks for a live token of that name, so a second call finds none although the
    // revoked one is still listed.
    EXPECT_EQ(harness.accounts.revokeToken("alice", "ci"), AccountOutcome::NoSuchToken);
    // The name is free again; the revoked token stays listed, with when.
    const NewToken again = harness.accounts.createToken("alice", "ci", Role::Viewer);
    EXPECT_EQ(again.outcome, AccountOutcome::Done);
    EXPECT_EQ(harness.accounts.createToken("alice", "ci", Role::Viewer).outcome, AccountOutcome::NameTaken);
    const std::vector<TokenInfo> listed = harness.accounts.tokens();
    EXPECT_EQ(
        std::count_if(listed.begin(), listed.end(), [](const TokenInfo& token) { return token.revoked; }), 1);
    // Reusing the name must not bring the old token back to life, even though a live token is
    // called "ci" again.
    EXPECT_EQ(harness.bearer("Bearer " + text, "GET", Role::Viewer, false).outcome,
              AuthOutcome::Unauthenticated);
}

}  // namespace
}  // namespace nimbrel::service
