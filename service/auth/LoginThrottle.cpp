/*
 * Slows down password guessing by counting failures per account and per client address in two
 * in-memory tables under one mutex. admit checks both counts and, if neither demands a wait,
 * records a failure in advance; succeeded takes it back after a correct password. An attempt that
 * is never reported as successful thus stays counted. The delay doubles with further failures up
 * to a maximum, and old entries are forgotten.
 */
#include "service/auth/LoginThrottle.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "service/auth/Sodium.h"

namespace nimbrel::service {

using std::chrono::seconds;

LoginThrottle::LoginThrottle(ThrottleSettings settings) : settings_(settings) {
    ensureSodium();
}

// The key is already a digest with evenly spread bits, so its leading bytes serve as the table
// hash.
std::size_t LoginThrottle::KeyHash::operator()(const Key& key) const {
    std::size_t value;
    std::memcpy(&value, key.data(), sizeof value);
    return value;
}

// Hashing gives keys of one size, however long the text is. The kind goes in first, so an account
// and an address spelled alike get different keys.
LoginThrottle::Key LoginThrottle::keyOf(std::string_view kind, std::string_view text) {
    Key key;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kind.data()), kind.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    crypto_generichash_final(&state, key.data(), key.size());
    return key;
}

// Gives one client one spelling. An IPv4 address mapped into IPv6 becomes plain IPv4, so both
// forms share a count, and text that is no address is used as it stands.
std::string LoginThrottle::addressKey(std::string_view address) {
    const std::string text(address);
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    char shown[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        inet_ntop(AF_INET, &v4, shown, sizeof shown);
        return shown;
    }
    // A single IPv6 client can commonly use any address within its /64, so the lower eight bytes
    // are cleared and the whole network shares one count.
    std::memset(&v6.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &v6, shown, sizeof shown);
    return std::string(shown) + "/64";
}

bool LoginThrottle::forgotten(const Entry& entry, WallClock::TimePoint now) const {
    return now - entry.last >= settings_.forgetAfter;
}

seconds LoginThrottle::remaining(const Table& table, const ThrottleLimits& limits, const Key& key,
                                 WallClock::TimePoint now) const {
    const auto found = table.find(key);
    if (found == table.end() || forgotten(found->second, now)) return seconds(0);
    const Entry& entry = found->second;
    if (entry.failures <= limits.freeFailures) return seconds(0);
    // Doubling from the first delay; the shift stops well before it could overflow.
    const unsigned doublings = std::min(entry.failures - limits.freeFailures - 1, 30u);
    // With 3 free failures and a first delay of 1 s, the 4th failure gives 1 s, the 5th 2 s and
    // the 6th 4 s, until maxDelay caps it. The delay runs from the latest counted failure.
    const seconds delay = std::min<seconds>(limits.firstDelay * (1LL << doublings), limits.maxDelay);
    const WallClock::TimePoint until = entry.last + delay;
    if (until <= now) return seconds(0);
    // Rounded up, so that a caller told to wait that long is let in when it tries again.
    return std::chrono::ceil<seconds>(until - now);
}

seconds LoginThrottle::waitFor(std::string_view account, std::string_view address,
                               WallClock::TimePoint now) const {
    const Key accountKey = keyOf("account", account);
    const Key addressKey = keyOf("address", LoginThrottle::addressKey(address));
    MutexLock lock(mutex_);
    return std::max(remaining(accounts_, settings_.account, accountKey, now),
                    remaining(addresses_, settings_.address, addressKey, now));
}

// Checking and counting happen under one lock, so of two simultaneous attempts the second sees the
// first. An attempt that is told to wait is not counted and does not lengthen the wait.
seconds LoginThrottle::admit(std::string_view account, std::string_view address, WallClock::TimePoint now) {
    const Key accountKey = keyOf("account", account);
    const Key addressKey = keyOf("address", LoginThrottle::addressKey(address));
    MutexLock lock(mutex_);
    const seconds wait = std::max(remaining(accounts_, settings_.account, accountKey, now),
                                  remaining(addresses_, settings_.address, addressKey, now));
    if (wait.count() > 0) return wait;
    fail(accounts_, settings_.account, accountKey, now);
    fail(addresses_, settings_.address, addressKey, now);
    return seconds(0);
}

void LoginThrottle::succeeded(std::string_view account, std::string_view address) {
    const Key accountKey = keyOf("account", account);
    const Key addressKey = keyOf("address", LoginThrottle::addressKey(address));
    MutexLock lock(mutex_);
    accounts_.erase(accountKey);
    const auto found = addresses_.find(addressKey);
    // The account's count is cleared, but the address gets back only the failure admit added, so
    // signing in to one account does not wipe out failures against others. Entries at zero are
    // erased, which keeps the decrement from wrapping.
    if (found != addresses_.end() && --found->second.failures == 0) addresses_.erase(found);
}

void LoginThrottle::fail(Table& table, const ThrottleLimits& limits, const Key& key,
                         WallClock::TimePoint now) {
    auto found = table.find(key);
    if (found == table.end()) {
        makeRoom(table, limits, now);
        found = table.emplace(key, Entry{}).first;
    }
    Entry& entry = found->second;
    // An entry past forgetAfter starts over, so this failure counts as its first.
    if (forgotten(entry, now)) entry = Entry{};
    ++entry.failures;
    entry.last = now;
}

// Works only when the table is full. One pass drops the forgotten entries; if that frees nothing,
// the entry with the fewest failures goes, the older one on a tie. Among counts of 9, 1 and 1 the
// older 1 is dropped, so a flood of new names does not push out the heaviest offender.
void LoginThrottle::makeRoom(Table& table, const ThrottleLimits& limits, WallClock::TimePoint now) {
    if (table.size() < limits.maxEntries) return;
    auto lightest = table.end();
    for (auto it = table.begin(); it != table.end();) {
        if (forgotten(it->second, now)) {
            it = table.erase(it);
            continue;
        }
        if (lightest == table.end() || it->second.failures < lightest->second.failures ||
            (it->second.failures == lightest->second.failures && it->second.last < lightest->second.last))
            lightest = it;
        ++it;
    }
    if (table.size() >= limits.maxEntries && lightest != table.end()) table.erase(lightest);
}

// Forgotten entries are included until a full table is swept or they are erased on success.
std::size_t LoginThrottle::accountEntries() const {
    MutexLock lock(mutex_);
    return accounts_.size();
}

std::size_t LoginThrottle::addressEntries() const {
    MutexLock lock(mutex_);
    return addresses_.size();
}

}  // namespace nimbrel::service
