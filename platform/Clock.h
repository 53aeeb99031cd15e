#pragma once
// The time an event loop's timers read. By default the monotonic clock; a test gives a loop (and
// what owns one: `ConnectionLoop`, `SearchManager`, the session) a clock it advances by hand, so
// that time-outs, pauses and cycles pass at once and in order, without sleeping:
//
//     SimulatedClock clock;                                  // tests/support/SimulatedClock.h
//     SearchManager manager(settings, std::move(network), clock);
//     ... start the work ...
//     clock.advance(30s);  // runs every timer due within the 30 s, earliest first, then returns
//
// `advance` steps the clock to each timer's due time in turn and has each attached loop run what
// is due on its own thread, waiting for it, so a timer a task adds inside the span runs in the
// same call. Under such a clock a loop never waits in the system for a timer: it sleeps until a
// descriptor, a post or the clock wakes it. What a device sends still arrives in real time, so a
// test lets the answers it needs arrive (it waits on their effect) before it advances past them.

#include <chrono>
#include <optional>

namespace nimbrel {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    /// What a loop offers the clock it reads.
    class Timers {
      public:
        /// Runs, on the loop's own thread, every timer due by the clock's `now()` and the work
        /// they post, and returns once that has run with the due time of the next timer left.
        /// A loop that has ended runs nothing and returns nullopt.
        virtual std::optional<TimePoint> runDueTimers() = 0;

      protected:
        ~Timers() = default;
    };

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    /// True when time moves only as the clock is advanced: a loop then waits for a wake, never
    /// for a timer's due time.
    virtual bool advancedByHand() const { return false; }
    /// A loop attaches itself for as long as it keeps timers on this clock.
    virtual void attach(Timers& /*loop*/) {}
    virtual void detach(Timers& /*loop*/) {}

    /// The system's monotonic clock, shared by every loop that is given no other.
    static Clock& monotonic();
};

}  // namespace nimbrel
