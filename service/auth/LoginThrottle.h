#pragma once
// Slows password guessing: sign-ins are counted per account name and per client address, and
// after a few free failures each further one makes the next attempt wait twice as long as the last,
// up to a cap. An attempt counts as a failure from the moment it is admitted until it succeeds, so
// guesses sent in parallel are held back like guesses sent one after another. A success forgets
// the account's failures and takes back its own count from the address (not the address's other
// failures: one good account must not wash an address's guesses at others). An entry is forgotten
// after a quiet hour.
//
// Names are counted whether an account of that name exists or not, so the answer says nothing
// about which names exist. The tables hold digests of the name and address, never the typed text
// (a password typed into the name field stays out of memory), and each is bounded: when one is
// full, forgotten entries go first, then the one with the fewest failures, so flooding the table
// with new names or addresses pushes out other light entries, never a heavily guessed account.
//
// IPv6 addresses are counted by their /64, which one client usually holds whole.

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "platform/ThreadAnnotations.h"
#include "service/auth/WallClock.h"

namespace nimbrel::service {

struct ThrottleLimits {
    unsigned freeFailures;            // failures before the first wait
    std::chrono::seconds firstDelay;  // the wait after the first failure beyond those
    std::chrono::seconds maxDelay;    // the longest wait
    std::size_t maxEntries;           // the table's bound
};

struct ThrottleSettings {
    ThrottleLimits account{5, std::chrono::seconds(1), std::chrono::minutes(5), 10000};
    ThrottleLimits address{20, std::chrono::seconds(1), std::chrono::minutes(15), 10000};
    std::chrono::seconds forgetAfter = std::chrono::hours(1);
};

class LoginThrottle {
  public:
    explicit LoginThrottle(ThrottleSettings settings = {});

    /// Zero when a sign-in for `account` from `address` may be tried now; it is then counted as a
    /// failure until `succeeded`. Otherwise how long until one may be, and nothing is counted.
    std::chrono::seconds admit(std::string_view account, std::string_view address, WallClock::TimePoint now);
    /// The admitted attempt succeeded.
    void succeeded(std::string_view account, std::string_view address);
    /// What `admit` would answer, without counting anything.
    std::chrono::seconds waitFor(std::string_view account, std::string_view address,
                                 WallClock::TimePoint now) const;

    std::size_t accountEntries() const;
    std::size_t addressEntries() const;

    /// The key an address is counted under: IPv4 as is (also when mapped into IPv6), IPv6 by its
    /// /64 prefix, anything else as given.
    static std::string addressKey(std::string_view address);

  private:
    using Key = std::array<unsigned char, 16>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        unsigned failures = 0;
        WallClock::TimePoint last{};  // of the latest failure
    };
    using Table = std::unordered_map<Key, Entry, KeyHash>;

    static Key keyOf(std::string_view kind, std::string_view text);
    std::chrono::seconds remaining(const Table& table, const ThrottleLimits& limits, const Key& key,
                                   WallClock::TimePoint now) const NIMBREL_REQUIRES(mutex_);
    void fail(Table& table, const ThrottleLimits& limits, const Key& key, WallClock::TimePoint now)
        NIMBREL_REQUIRES(mutex_);
    void makeRoom(Table& table, const ThrottleLimits& limits, WallClock::TimePoint now)
        NIMBREL_REQUIRES(mutex_);
    bool forgotten(const Entry& entry, WallClock::TimePoint now) const;

    const ThrottleSettings settings_;
    mutable Mutex mutex_;
    Table accounts_ NIMBREL_GUARDED_BY(mutex_);
    Table addresses_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::service
