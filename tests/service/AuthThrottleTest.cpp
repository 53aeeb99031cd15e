#include <gtest/gtest.h>

#include <iterator>

#include "service/auth/LoginThrottle.h"
#include "tests/support/AuthHarness.h"

namespace nimbrel::service {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

const WallClock::TimePoint kStart = WallClock::TimePoint(std::chrono::hours(24 * 20000));

std::string address(int n) {
    return "198.18." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

/// One failed attempt, made as soon as the throttle lets it.
void fail(LoginThrottle& throttle, const std::string& account, const std::string& from,
          WallClock::TimePoint& now) {
    now += throttle.waitFor(account, from, now);
    ASSERT_EQ(throttle.admit(account, from, now), 0s);
}

TEST(AuthThrottleTest, AccountWaitDoublesAfterFiveFailuresUpToFiveMinutes) {
    LoginThrottle throttle;
    // The wait after the 1st, 2nd, ... failure.
    const seconds expected[] = {0s, 0s, 0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
    WallClock::TimePoint now = kStart;
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
        // Each from its own address, so that only the account's count grows.
        ASSERT_EQ(throttle.admit("alice", address(i), now), 0s) << i;
        EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", now), expected[i]) << i;
        EXPECT_EQ(throttle.waitFor("bob", "198.18.9.9", now), 0s) << "another account is not held up";
        if (expected[i] > 0s) {
            // Refused before its time, and a refused attempt counts nothing.
            EXPECT_EQ(throttle.admit("alice", "198.18.9.9", now + expected[i] - 1s), 1s);
            now += expected[i];
        }
    }
}

TEST(AuthThrottleTest, AttemptsUnderWayCountAsFailures) {
    LoginThrottle throttle;
    // Six guesses sent at once, none answered yet: a seventh waits.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(throttle.admit("alice", address(i), kStart), 0s);
    EXPECT_EQ(throttle.admit("alice", address(6), kStart), 1s);
    throttle.succeeded("alice", address(0));
    EXPECT_EQ(throttle.admit("alice", address(6), kStart), 0s);

    // A success takes back only its own count from its address.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(throttle.admit("name" + std::to_string(i), "198.18.0.66", kStart), 0s);
    throttle.succeeded("name3", "198.18.0.66");
    ASSERT_EQ(throttle.admit("name20", "198.18.0.66", kStart), 0s);
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 0s);
    ASSERT_EQ(throttle.admit("name21", "198.18.0.66", kStart), 0s);
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 1s);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.0.66", kStart), 1s) << "a success does not wash the address";
}

TEST(AuthThrottleTest, AddressCountsAcrossNamesAndIpv6ByItsPrefix) {
    LoginThrottle throttle;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(throttle.admit("name" + std::to_string(i), "198.18.0.66", kStart), 0s);
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 0s);
    ASSERT_EQ(throttle.admit("name20", "::ffff:198.18.0.66", kStart), 0s);  // the same address, mapped
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 1s);
    EXPECT_EQ(throttle.waitFor("name3", "198.18.0.67", kStart), 0s);

    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(
            throttle.admit("v6name" + std::to_string(i), "2001:db8:0:1::" + std::to_string(i + 1), kStart),
            0s);
    EXPECT_EQ(throttle.waitFor("anyone", "2001:db8:0:1:ffff::1", kStart), 1s);
    EXPECT_EQ(throttle.waitFor("anyone", "2001:db8:0:2::1", kStart), 0s);

    const std::pair<std::string, std::string> keys[] = {
        {"198.18.0.1", "198.18.0.1"},
        {"::ffff:198.18.0.1", "198.18.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::", "2001:db8:1:2::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [given, key] : keys) EXPECT_EQ(LoginThrottle::addressKey(given), key) << given;
}

TEST(AuthThrottleTest, SuccessForgetsTheAccountAndQuietHourForgetsAll) {
    LoginThrottle throttle;
    WallClock::TimePoint now = kStart;
    for (int i = 0; i < 6; ++i) fail(throttle, "alice", address(i), now);
    for (int i = 0; i < 21; ++i) fail(throttle, "name" + std::to_string(i), "198.18.77.5", now);
    ASSERT_GT(throttle.waitFor("alice", "198.18.77.6", now), 0s);
    ASSERT_GT(throttle.waitFor("bob", "198.18.77.5", now), 0s);
    // Alice waits her turn and gets in.
    now += throttle.waitFor("alice", "198.18.77.6", now);
    ASSERT_EQ(throttle.admit("alice", "198.18.77.6", now), 0s);
    throttle.succeeded("alice", "198.18.77.6");
    EXPECT_EQ(throttle.waitFor("alice", "198.18.77.7", now), 0s);
    EXPECT_EQ(throttle.admit("alice", "198.18.77.7", now), 0s) << "her count starts again from nothing";
    EXPECT_EQ(throttle.waitFor("alice", "198.18.77.8", now), 0s);

    // After a quiet hour the address starts again from nothing: one failure waits no more.
    ASSERT_EQ(throttle.admit("bob", "198.18.77.5", now + 1h), 0s);
    EXPECT_EQ(throttle.waitFor("carol", "198.18.77.5", now + 1h), 0s);
}

TEST(AuthThrottleTest, TablesStayBoundedAndKeepTheHeavilyGuessed) {
    ThrottleSettings settings;
    settings.account.maxEntries = 100;
    settings.address.maxEntries = 100;
    LoginThrottle throttle(settings);
    WallClock::TimePoint now = kStart;
    for (int i = 0; i < 8; ++i) fail(throttle, "alice", "198.18.200." + std::to_string(i + 1), now);
    ASSERT_EQ(throttle.waitFor("alice", "198.18.9.9", now), 4s);
    // A flood of new names from new addresses, each failing once.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(throttle.admit("flood" + std::to_string(i), address(i), now + 1s), 0s);
    EXPECT_LE(throttle.accountEntries(), 100u);
    EXPECT_LE(throttle.addressEntries(), 100u);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", now + 1s), 3s);
    // Names too long for an account still count, under a bounded key.
    const std::string huge(100000, 'n');
    for (int i = 0; i < 6; ++i) ASSERT_EQ(throttle.admit(huge, address(i), now + 2s), 0s);
    EXPECT_EQ(throttle.waitFor(huge, "198.18.9.9", now + 2s), 1s);
    // Entries of an hour ago go first, heavy or not, once the table is full.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(throttle.admit("late" + std::to_string(i), address(i), now + 2h), 0s);
    EXPECT_EQ(throttle.accountEntries(), 100u);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.8", now + 2h), 0s);
    ASSERT_EQ(throttle.admit("one more", "198.18.77.7", now + 3h + 1s), 0s);
    EXPECT_EQ(throttle.accountEntries(), 1u);
    EXPECT_EQ(throttle.addressEntries(), 1u);
}

TEST(AuthThrottleTest, SignInIsThrottledAlikeForKnownAndUnknownNames) {
    test::AuthHarness harness;
    harness.addUser("alice", Role::Admin);
    for (const std::string name : {"alice", "nobody"}) {
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(harness.accounts.signIn(name, SecretText::copyOf("wrong horse"), address(i)).outcome,
                      SignInOutcome::Refused);
        // Now even the right password waits, and the answer does not tell the names apart.
        const SignIn held = harness.accounts.signIn(name, SecretText::copyOf("correct horse"), address(7));
        EXPECT_EQ(held.outcome, SignInOutcome::Throttled) << name;
        EXPECT_EQ(held.retryAfter, 1s) << name;
        EXPECT_TRUE(held.setCookie.empty());
    }
    harness.clock.advance(1s);
    EXPECT_EQ(harness.accounts.signIn("ALICE", SecretText::copyOf("correct horse"), address(7)).outcome,
              SignInOutcome::SignedIn);
    // Refusals of an existing account are in the audit, with the address, never the password.
    const std::vector<AuditEvent> events = harness.audit.events();
    const auto refusals = std::count_if(events.begin(), events.end(), [](const AuditEvent& event) {
        return event.action == "session.refused";
    });
    EXPECT_EQ(refusals, 6);
    for (const AuditEvent& event : events) EXPECT_EQ(event.detail.find("horse"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::service
