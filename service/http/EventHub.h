#pragma once
// Server-Sent Events for every client of the service's event stream: each published event gets
// the next id and is written once as wire text, shared by every client's queue. A short history
// lets a client that reconnects with Last-Event-ID get what it missed; one that missed more than
// the history holds (or comes from an earlier run) is told so with a `reset` event, so it reads the
// state again through the API.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/http/Counter.h"
#include "service/http/EventSubscription.h"
#include "service/http/Gauge.h"

namespace nimbrel::service {

class MetricsRegistry;

struct EventHubOptions {
    /// Per client: the queued events' bytes beyond which the client is dropped. A search that
    /// finds 20,000 devices publishes them at once; this holds such a burst for a client that
    /// is reading, and stops one that is not.
    std::size_t clientQueueBytes = 16u << 20;
    /// Events kept for clients that reconnect.
    std::size_t historyEvents = 4096;
};

class EventHub {
  public:
    /// `metrics`, when given, gets the hub's counts (clients, dropped clients, events).
    explicit EventHub(EventHubOptions options = {}, MetricsRegistry* metrics = nullptr);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    /// Queues the event for every client; its id. `type` becomes the `event:` field (line breaks
    /// dropped; none when empty), `data` one `data:` line per line. Any thread.
    std::uint64_t publish(std::string_view type, std::string_view data);

    /// A new client, given the Last-Event-ID it sent (nothing for a first connection).
    std::shared_ptr<EventSubscription> subscribe(std::optional<std::uint64_t> lastEventId);

    /// Ends every client's stream (the service stops); they still get what is queued.
    void endAll();

    std::size_t clientCount() const;
    std::uint64_t droppedClients() const;
    std::uint64_t lastId() const;

    /// One event's wire text.
    static std::string frame(std::uint64_t id, std::string_view type, std::string_view data);

  private:
    struct Kept {
        std::uint64_t id;
        std::shared_ptr<const std::string> frame;
    };

    const EventHubOptions options_;
    Gauge* clientsGauge_ = nullptr;
    Counter* droppedCounter_ = nullptr;
    Counter* publishedCounter_ = nullptr;

    mutable Mutex lock_;
    std::uint64_t lastId_ NIMBREL_GUARDED_BY(lock_) = 0;
    std::uint64_t dropped_ NIMBREL_GUARDED_BY(lock_) = 0;
    std::deque<Kept> history_ NIMBREL_GUARDED_BY(lock_);
    std::vector<std::shared_ptr<EventSubscription>> clients_ NIMBREL_GUARDED_BY(lock_);
    bool ended_ NIMBREL_GUARDED_BY(lock_) = false;
};

}  // namespace nimbrel::service
