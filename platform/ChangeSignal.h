#pragma once
// A change notice that waiters block on, instead of polling: producers call notify() whenever
// something a waiter may be watching has changed, naming what changed. A waiter on one thing
// re-checks its condition after each wake (waitUntil); a waiter on many things subscribes and
// takes the list of what changed since it last looked, so it re-checks only those.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ChangeSignal {
  public:
    using Clock = std::chrono::steady_clock;

    /// Collects what changed from the moment it is made until it goes.
    class Subscription {
      public:
        explicit Subscription(ChangeSignal& signal);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        /// Waits until something changed since the last call, `deadline` passed or `stop` was
        /// requested; returns the sources notified meanwhile (possibly repeated, possibly empty).
        std::vector<const void*> wait(Clock::time_point deadline, const std::stop_token& stop = {});
        /// The sources notified since the last call, without waiting: for a job on an event loop
        /// that a Listener has told to look.
        std::vector<const void*> take();

      private:
        friend class ChangeSignal;
        ChangeSignal& signal_;
        std::vector<const void*> changed_;  // under the signal's mutex
    };

    /// Calls `onChange` when waiters would wake: after each notify, or once when a batch of them
    /// ends. It runs on the notifying thread, outside the signal's lock, and must not block: an
    /// event loop's job posts itself a look. Calls stop once the listener has gone.
    class Listener {
      public:
        Listener(ChangeSignal& signal, std::function<void()> onChange);
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

      private:
        friend class ChangeSignal;
        ChangeSignal& signal_;
        std::function<void()> onChange_;
    };

    /// While one lives on a thread, notify() there records each change at once but wakes the
    /// waiters only when the outermost one goes: a producer that makes many changes in a row (an
    /// event loop's turn over a fleet's connections) wakes each waiter once, not once a change.
    /// A thread must not wait on a signal it has changes pending for.
    class BatchWakes {
      public:
        BatchWakes();
        ~BatchWakes();
        BatchWakes(const BatchWakes&) = delete;
        BatchWakes& operator=(const BatchWakes&) = delete;
    };

    ChangeSignal() = default;
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    void notify(const void* source = nullptr);
    /// Waits until `done` holds, `deadline` passes or `stop` is requested. Returns whether `done`
    /// holds. `done` runs without the signal's lock held, so it may take other locks.
    bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                   const std::stop_token& stop = {});

  private:
    void wake();

    Mutex mutex_;
    // Held while listeners are called, so that one going waits for a call under way.
    Mutex listenersMutex_ NIMBREL_ACQUIRED_BEFORE(mutex_);
    std::vector<Listener*> listeners_ NIMBREL_GUARDED_BY(listenersMutex_);
    std::condition_variable_any wakeup_;
    std::uint64_t version_ NIMBREL_GUARDED_BY(mutex_) = 0;
    std::vector<Subscription*> subscribers_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
