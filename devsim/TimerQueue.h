#pragma once
// Tasks to run at a later time on the event loop's thread.

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace nimbrel::devsim {

class TimerQueue {
  public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point due, std::function<void()> task);
    std::optional<Clock::time_point> nextDue() const;
    /// Runs the tasks due by `now`, earliest first; tasks they add wait for the next call, so a
    /// task that re-adds itself cannot starve the loop.
    void runDue(Clock::time_point now);

  private:
    // A multimap keeps tasks with the same due time in the order they were added.
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
};

}  // namespace nimbrel::devsim
