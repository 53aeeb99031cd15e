#pragma once
// The accounts' settings, with their defaults.

#include <chrono>
#include <cstddef>

#include "service/auth/LoginThrottle.h"
#include "service/auth/PasswordHasher.h"

namespace nimbrel::service {

struct AuthSettings {
    /// A browser session ends after this long without a request...
    std::chrono::seconds sessionIdle = std::chrono::minutes(30);
    /// ...and this long after sign-in in any case (a working day).
    std::chrono::seconds sessionLifetime = std::chrono::hours(12);
    /// Signing in beyond this many sessions of one user ends that user's least recently used ones.
    std::size_t sessionsPerUser = 16;
    /// A session's last-seen and a token's last-used time are written at most this often, so that
    /// a busy client does not write to the store on every request.
    std::chrono::seconds touchInterval = std::chrono::minutes(1);
    std::size_t minPasswordLength = 8;
    std::size_t maxPasswordLength = 1024;
    PasswordLimits passwordLimits = PasswordLimits::interactive();
    ThrottleSettings throttle;
};

}  // namespace nimbrel::service
