#pragma once
// Tasks to run at a later time on an event loop's thread; each can be cancelled until it runs.
// The queue reads no time itself: its owner passes the time of its `Clock`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/Clock.h"

namespace nimbrel {

class TimerQueue {
  public:
    using TimePoint = Clock::TimePoint;
    /// Never 0, so 0 can stand for "no timer".
    using Id = std::uint64_t;

    Id add(TimePoint due, std::function<void()> task);
    /// False when the task has run or was cancelled already.
    bool cancel(Id id);
    std::optional<TimePoint> nextDue() const;
    /// Runs the tasks due by `now`, earliest first; tasks they add wait for the next call, so a
    /// task that re-adds itself cannot starve the loop.
    void runDue(TimePoint now);
    std::size_t size() const { return tasks_.size(); }

  private:
    struct Task {
        Id id;
        std::function<void()> run;
    };
    // A multimap keeps tasks with the same due time in the order they were added.
    using Tasks = std::multimap<TimePoint, Task>;
    Tasks tasks_;
    std::unordered_map<Id, Tasks::iterator> byId_;
    Id nextId_ = 1;
};

}  // namespace nimbrel
