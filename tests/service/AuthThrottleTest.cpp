#include <gtest/gtest.h>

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

TEST(AuthThrottleTest, AccountWaitDoublesAfterFiveFailuresUpToFiveMinutes) {
    LoginThrottle throttle;
    const std::pair<int, seconds> expected[] = {
        {1, 0s}, {5, 0s}, {6, 1s}, {7, 2s}, {8, 4s}, {10, 16s}, {14, 256s}, {15, 300s}, {40, 300s},
    };
    int failures = 0;
    for (const auto& [after, wait] : expected) {
        // Each from its own address, so that only the account's count grows.
        while (failures < after) throttle.recordFailure("alice", address(failures++), kStart);
        EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", kStart), wait) << after;
        EXPECT_EQ(throttle.waitFor("bob", "198.18.9.9", kStart), 0s) << "another account is not held up";
    }
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", kStart + 299s), 1s);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", kStart + 300s), 0s);
}

TEST(AuthThrottleTest, AddressCountsAcrossNamesAndIpv6ByItsPrefix) {
    LoginThrottle throttle;
    for (int i = 0; i < 20; ++i) throttle.recordFailure("name" + std::to_string(i), "198.18.0.66", kStart);
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 0s);
    throttle.recordFailure("name20", "::ffff:198.18.0.66", kStart);  // the same address, mapped
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.0.66", kStart), 1s);
    EXPECT_EQ(throttle.waitFor("name3", "198.18.0.67", kStart), 0s);

    for (int i = 0; i < 21; ++i)
        throttle.recordFailure("v6name" + std::to_string(i), "2001:db8:0:1::" + std::to_string(i + 1),
                               kStart);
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
    for (int i = 0; i < 25; ++i) throttle.recordFailure("alice", "198.18.0.5", kStart);
    ASSERT_GT(throttle.waitFor("alice", "198.18.0.6", kStart), 0s);
    ASSERT_GT(throttle.waitFor("bob", "198.18.0.5", kStart), 0s);
    throttle.recordSuccess("alice");
    EXPECT_EQ(throttle.waitFor("alice", "198.18.0.6", kStart), 0s);
    EXPECT_GT(throttle.waitFor("bob", "198.18.0.5", kStart), 0s) << "the address keeps its count";

    // After a quiet hour the address starts again from nothing: one failure waits no more.
    throttle.recordFailure("bob", "198.18.0.5", kStart + 1h);
    EXPECT_EQ(throttle.waitFor("carol", "198.18.0.5", kStart + 1h), 0s);
}

TEST(AuthThrottleTest, TablesStayBoundedAndKeepTheHeavilyGuessed) {
    ThrottleSettings settings;
    settings.account.maxEntries = 100;
    settings.address.maxEntries = 100;
    LoginThrottle throttle(settings);
    for (int i = 0; i < 8; ++i) throttle.recordFailure("alice", "198.18.200.1", kStart);
    ASSERT_EQ(throttle.waitFor("alice", "198.18.9.9", kStart), 4s);
    // A flood of new names from new addresses, each failing once.
    for (int i = 0; i < 5000; ++i)
        throttle.recordFailure("flood" + std::to_string(i), address(i), kStart + 1s);
    EXPECT_LE(throttle.accountEntries(), 100u);
    EXPECT_LE(throttle.addressEntries(), 100u);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.9", kStart + 1s), 3s);
    EXPECT_EQ(throttle.waitFor("anyone", "198.18.200.1", kStart + 1s), 0s)
        << "8 failures from an address are free";
    // Names too long for an account still count, under a bounded key.
    const std::string huge(100000, 'n');
    for (int i = 0; i < 6; ++i) throttle.recordFailure(huge, address(i), kStart + 2s);
    EXPECT_EQ(throttle.waitFor(huge, "198.18.9.9", kStart + 2s), 1s);
    // Entries of an hour ago go first, heavy or not, once the table is full.
    for (int i = 0; i < 100; ++i)
        throttle.recordFailure("late" + std::to_string(i), "198.18.9.9", kStart + 2h);
    EXPECT_EQ(throttle.accountEntries(), 100u);
    EXPECT_EQ(throttle.waitFor("alice", "198.18.9.8", kStart + 2h), 0s);
    throttle.recordFailure("one more", "198.18.9.9", kStart + 3h + 1s);
    EXPECT_EQ(throttle.accountEntries(), 1u);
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
