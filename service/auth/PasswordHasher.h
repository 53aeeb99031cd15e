#pragma once
// Password hashes: argon2id through libsodium, in its own text form (algorithm, version, limits and
// salt inside), so hashes made with older limits still verify and are upgraded at the next login.
//
// The default limits are libsodium's "interactive" ones (2 passes over 64 MiB, some tens of ms on
// a server core): a login is answered while a person or a script waits, and each login under way
// holds the memory, so the "moderate" ones (256 MiB, about a second) would let a few parallel
// logins take a small server's memory. Tests pass the minimum limits to stay fast.

#include <cstddef>
#include <optional>
#include <string>

#include "service/auth/SecretText.h"

namespace nimbrel::service {

struct PasswordLimits {
    unsigned long long opsLimit;
    std::size_t memLimit;

    /// libsodium's interactive limits: the service's default.
    static PasswordLimits interactive();
    /// libsodium's least limits: only for tests.
    static PasswordLimits minimum();
};

class PasswordHasher {
  public:
    explicit PasswordHasher(PasswordLimits limits = PasswordLimits::interactive());

    /// The hash text to store. Throws std::runtime_error when the memory for it cannot be had.
    std::string hash(const SecretText& password) const;

    /// True when `password` matches `storedHash`. A damaged or foreign hash text is no match.
    bool verify(const std::string& storedHash, const SecretText& password) const;

    /// Spends the time and memory of one verification against a hash of no account, so that a
    /// sign-in for an unknown or disabled name takes as long as one with a wrong password.
    void verifyNothing(const SecretText& password) const;

    /// True when `storedHash` was made with other limits (or another algorithm) than this hasher's.
    bool needsRehash(const std::string& storedHash) const;

    const PasswordLimits& limits() const { return limits_; }

  private:
    PasswordLimits limits_;
    std::string decoy_;  // a hash of a random password, made with this hasher's limits
};

}  // namespace nimbrel::service
