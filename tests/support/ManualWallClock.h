#pragma once
// A calendar clock that moves only when the test moves it.

#include <atomic>

#include "service/auth/WallClock.h"

namespace nimbrel::test {

class ManualWallClock final : public service::WallClock {
  public:
    // A fixed day, far from the epoch, so that looking back from it stays in range.
    explicit ManualWallClock(TimePoint start = TimePoint(std::chrono::hours(24 * 20000)))
        : ticks_(start.time_since_epoch().count()) {}

    TimePoint now() const override { return TimePoint(TimePoint::duration(ticks_.load())); }
    void advance(TimePoint::duration span) { ticks_ += span.count(); }

  private:
    std::atomic<TimePoint::duration::rep> ticks_;
};

}  // namespace nimbrel::test
