#include "platform/TimerQueue.h"

namespace nimbrel {

TimerQueue::Id TimerQueue::add(TimePoint due, std::function<void()> task) {
    const Id id = nextId_++;
    byId_.emplace(id, tasks_.emplace(due, Task{id, std::move(task)}));
    return id;
}

bool TimerQueue::cancel(Id id) {
    const auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    tasks_.erase(it->second);
    byId_.erase(it);
    return true;
}

std::optional<TimerQueue::TimePoint> TimerQueue::nextDue() const {
    if (tasks_.empty()) return std::nullopt;
    return tasks_.begin()->first;
}

void TimerQueue::runDue(TimePoint now) {
    // Ids at or above the first one of this call were added by tasks of this call.
    const Id firstNew = nextId_;
    for (std::size_t budget = tasks_.size(); budget > 0 && !tasks_.empty(); --budget) {
        auto first = tasks_.begin();
        if (first->first > now) break;
        if (first->second.id >= firstNew) {
            // Added with a due time already past: it runs at the next call, after the loop has
            // looked at its descriptors.
            break;
        }
        std::function<void()> task = std::move(first->second.run);
        byId_.erase(first->second.id);
        tasks_.erase(first);
        task();
    }
}

}  // namespace nimbrel
