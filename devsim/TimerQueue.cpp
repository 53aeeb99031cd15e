/*
 * Keeps tasks sorted by due time and runs the due ones, one by one, on the caller's thread.
 */
#include "devsim/TimerQueue.h"

namespace nimbrel::devsim {

void TimerQueue::add(Clock::time_point due, std::function<void()> task) {
    tasks_.emplace(due, std::move(task));
}

std::optional<TimerQueue::Clock::time_point> TimerQueue::nextDue() const {
    if (tasks_.empty()) return std::nullopt;
    return tasks_.begin()->first;
}

void TimerQueue::runDue(Clock::time_point now) {
    // With 3 tasks queued on entry at most 3 run, whatever they add.
    for (std::size_t budget = tasks_.size(); budget > 0 && !tasks_.empty(); --budget) {
        auto first = tasks_.begin();
        if (first->first > now) break;
        std::function<void()> task = std::move(first->second);
        // Erased before it runs, so the task finds the map consistent.
        tasks_.erase(first);
        task();
    }
}

}  // namespace nimbrel::devsim
