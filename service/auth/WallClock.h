#pragma once
// The calendar time the accounts read: sessions, token uses and audit entries are kept in the
// store and must mean the same after a restart, which the loop's monotonic `Clock` does not.
// Tests give a clock they move by hand.

#include <chrono>

namespace nimbrel::service {

class WallClock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~WallClock() = default;
    virtual TimePoint now() const = 0;

    /// The system's calendar clock.
    static WallClock& system();
};

}  // namespace nimbrel::service
