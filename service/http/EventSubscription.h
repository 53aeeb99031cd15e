#pragma once
// One event-stream client's queue: the hub puts the events' wire text in, the client's connection
// takes it out as it writes. The queue is bounded in bytes; a client whose queue would pass the
// bound is dropped (its queue freed at once) rather than letting memory grow.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/ThreadAnnotations.h"

namespace nimbrel::service {

class EventSubscription {
  public:
    explicit EventSubscription(std::size_t byteLimit) : byteLimit_(byteLimit) {}
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    /// Called when the queue turns non-empty or the subscription ends, on the thread that did it;
    /// it must only wake the reader (post to it), never wait. Called at once when there is
    /// already something to take.
    void setNotify(std::function<void()> notify);

    struct Batch {
        std::string bytes;     // whole events, in order
        bool ended = false;    // nothing more will come
        bool dropped = false;  // ended because the client fell too far behind
    };
    /// The queued events, whole ones only, about `maxBytes` of them (at least one when any).
    Batch take(std::size_t maxBytes);

    /// The client went away: the hub forgets it.
    void cancel();
    bool cancelled() const;

    enum class Push { Queued, Woke, Dropped, Gone };
    /// The hub's side: queues a frame. `Woke` when the queue was empty (the reader needs a
    /// notify), `Dropped` when the frame would pass the bound (the subscription ends now), `Gone`
    /// when it had already ended or been cancelled.
    Push push(std::shared_ptr<const std::string> frame);
    /// The hub's side: no more events (the service stops). The reader still gets what is queued.
    void end();
    /// The notify function, for the hub to call outside its lock.
    std::function<void()> notifier() const;

  private:
    const std::size_t byteLimit_;
    mutable Mutex lock_;
    std::deque<std::shared_ptr<const std::string>> queue_ NIMBREL_GUARDED_BY(lock_);
    std::size_t queuedBytes_ NIMBREL_GUARDED_BY(lock_) = 0;
    bool ended_ NIMBREL_GUARDED_BY(lock_) = false;
    bool dropped_ NIMBREL_GUARDED_BY(lock_) = false;
    bool cancelled_ NIMBREL_GUARDED_BY(lock_) = false;
    std::function<void()> notify_ NIMBREL_GUARDED_BY(lock_);
};

}  // namespace nimbrel::service
