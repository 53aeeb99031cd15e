/*
 * Checks how passwords are hashed, verified and moved to stronger limits, first on the hasher
 * alone and then through a sign-in. A hash carries the limits it was made with, so a hasher with
 * other limits can still verify it and can also tell that it is out of date. Sign-in joins the
 * two: it verifies against the old hash and, on success, stores a new one. The last test covers
 * the secret type that carries passwords through these calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service/auth/PasswordHasher.h"
#include "tests/support/AuthHarness.h"

namespace nimbrel::service {
namespace {

TEST(AuthPasswordTest, HashVerifiesOnlyItsPassword) {
    const PasswordHasher hasher(PasswordLimits::minimum());
    const std::string hash = hasher.hash(SecretText::copyOf("correct horse"));
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
    EXPECT_EQ(hash.find("correct horse"), std::string::npos);
    EXPECT_TRUE(hasher.verify(hash, SecretText::copyOf("correct horse")));
    // Only the last letter differs, so a comparison that stopped early would show here.
    EXPECT_FALSE(hasher.verify(hash, SecretText::copyOf("correct horsf")));
    EXPECT_FALSE(hasher.verify(hash, SecretText::copyOf("")));
    // A fresh salt each time.
    EXPECT_NE(hasher.hash(SecretText::copyOf("correct horse")), hash);
    // An empty, foreign, shortened or garbled hash must give a plain false, not an exception or a
    // match.
    for (const std::string& damaged :
         {std::string(), std::string("plain text"), hash.substr(0, hash.size() - 4), std::string(200, '$')})
        EXPECT_FALSE(hasher.verify(damaged, SecretText::copyOf("correct horse"))) << damaged;
}

TEST(AuthPasswordTest, HashOfOtherLimitsNeedsRehash) {
    const PasswordHasher weak(PasswordLimits::minimum());
    const PasswordHasher strong(PasswordLimits::interactive());
    const std::string weakHash = weak.hash(SecretText::copyOf("correct horse"));
    EXPECT_FALSE(weak.needsRehash(weakHash));
    EXPECT_TRUE(strong.needsRehash(weakHash));
    // Text that cannot be read as a hash counts as needing a new one.
    EXPECT_TRUE(strong.needsRehash("not a hash"));
    // A hash of older limits still verifies under the new ones.
    EXPECT_TRUE(strong.verify(weakHash, SecretText::copyOf("correct horse")));
}

TEST(AuthPasswordTest, SignInUpgradesAnOldHash) {
    test::AuthHarness harness;  // minimum limits
    harness.addUser("alice", Role::Operator);
    const std::string before = harness.store.findUser("alice")->passwordHash;

    AuthSettings upgraded = test::fastAuthSettings();
    upgraded.passwordLimits = PasswordLimits::interactive();
    // A second service over the same store, audit log and clock, differing only in its limits,
    // acts like the first one restarted with new settings.
    Accounts accounts(harness.store, harness.audit, upgraded, harness.clock);
    // The failed attempt comes first, while the old hash is still stored. Only a correct password
    // can be hashed anew, so a wrong one must leave the stored hash alone.
    EXPECT_EQ(accounts.signIn("alice", SecretText::copyOf("wrong horse"), "198.18.0.10").outcome,
              SignInOutcome::Refused);
    EXPECT_EQ(harness.store.findUser("alice")->passwordHash, before) << "a failed sign-in changes nothing";

    EXPECT_EQ(accounts.signIn("alice", SecretText::copyOf("correct horse"), "198.18.0.10").outcome,
              SignInOutcome::SignedIn);
    const std::string after = harness.store.findUser("alice")->passwordHash;
    EXPECT_NE(after, before);
    EXPECT_FALSE(PasswordHasher(PasswordLimits::interactive()).needsRehash(after)) << after;
    const std::vector<AuditEvent> events = harness.audit.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const AuditEvent& event) {
        return event.action == "user.rehash" && event.actor == "alice";
    }));
    // Signing in once more shows that the replacement was made from the same password and did not
    // lock alice out.
    EXPECT_EQ(accounts.signIn("alice", SecretText::copyOf("correct horse"), "198.18.0.10").outcome,
              SignInOutcome::SignedIn);
}

TEST(AuthPasswordTest, SecretTextWipesWhatItIsMadeFrom) {
    std::string typed = "correct horse battery staple";
    SecretText secret(std::move(typed));
    EXPECT_TRUE(typed.empty());  // NOLINT(bugprone-use-after-move): the constructor wipes it on purpose
    EXPECT_EQ(secret.view(), "correct horse battery staple");
    // A move hands the text over and leaves the source empty, so the secret is not held twice.
    SecretText moved = std::move(secret);
    EXPECT_EQ(moved.view(), "correct horse battery staple");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace nimbrel::service
