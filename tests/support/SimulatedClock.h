#pragma once
// A clock that moves only when the test advances it. Loops built on it run their timers as it
// advances, due time by due time, each on its own thread; platform/Clock.h shows the use.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel::test {

class SimulatedClock final : public Clock {
  public:
    // Far enough from the epoch that a test may look back from the start.
    explicit SimulatedClock(TimePoint start = TimePoint{} + std::chrono::hours(24))
        : ticks_(start.time_since_epoch().count()) {}

    TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
    bool advancedByHand() const override { return true; }

    void attach(Timers& loop) override {
        MutexLock lock(loopsMutex_);
        loops_.push_back(&loop);
    }
    void detach(Timers& loop) override {
        MutexLock lock(loopsMutex_);
        loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
    }

    /// Moves time on by `span`: every timer of the attached loops due within it runs, earliest
    /// first and with the clock reading its due time, those the span's tasks add included.
    /// Returns when they have run. Not from a loop's thread while another loop is attached.
    void advance(Duration span) {
        MutexLock lock(loopsMutex_);
        const TimePoint until = now() + span;
        for (;;) {
            std::optional<TimePoint> next;
            for (Timers* loop : loops_) {
                const std::optional<TimePoint> due = loop->runDueTimers();
                if (due && (!next || *due < *next)) next = due;
            }
            if (!next || *next > until) break;
            ticks_ = std::max(ticks_.load(), next->time_since_epoch().count());
        }
        ticks_ = until.time_since_epoch().count();
    }
    /// Runs what is due now without moving time: the timers that work just started has set.
    void settle() { advance(Duration::zero()); }

  private:
    std::atomic<Duration::rep> ticks_;
    Mutex loopsMutex_;
    std::vector<Timers*> loops_ NIMBREL_GUARDED_BY(loopsMutex_);
};

}  // namespace nimbrel::test
