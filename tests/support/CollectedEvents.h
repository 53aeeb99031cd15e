#pragma once
// What a session reported, collected on the test's thread as a face would: woken by the notify
// callback, draining everything at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/session/SessionHandle.h"

namespace nimbrel::test {

class CollectedEvents {
  public:
    explicit CollectedEvents(SessionHandle session) : session_(session) {
        session_.setNotify([this] {
            {
                std::lock_guard lock(mutex_);
                notified_ = true;
            }
            woken_.notify_all();
        });
    }
    ~CollectedEvents() { session_.setNotify({}); }
    CollectedEvents(const CollectedEvents&) = delete;
    CollectedEvents& operator=(const CollectedEvents&) = delete;

    /// Drains what has arrived; waits (at most `limit` of real time, for the loop's and the
    /// devices' own work) until `done` holds over everything so far.
    bool waitFor(const std::function<bool(const std::vector<SessionEvent>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            take();
            if (done(events)) return true;
            std::unique_lock lock(mutex_);
            if (!woken_.wait_until(lock, until, [this] { return notified_; })) return false;
            notified_ = false;
        }
    }
    /// Waits for the JobFinished of `job`.
    bool waitForEnd(JobId job) {
        return waitFor([job](const std::vector<SessionEvent>& all) {
            for (const SessionEvent& event : all) {
                if (const auto* f = std::get_if<event::JobFinished>(&event); f && f->job == job) return true;
            }
            return false;
        });
    }
    void take() {
        for (SessionEvent& event : session_.drainEvents()) events.push_back(std::move(event));
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> found;
        for (const SessionEvent& event : events) {
            if (const T* e = std::get_if<T>(&event)) found.push_back(*e);
        }
        return found;
    }

    std::vector<SessionEvent> events;

  private:
    SessionHandle session_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool notified_ = false;
};

}  // namespace nimbrel::test
