#pragma once
// The session's follower of the device records, on the loop: the registries' journal says which
// records entered and left, the change signal which of them changed, and once a turn a look turns
// both into DeviceGone and DeviceChanged events. A record's snapshot goes out only when it differs
// from the last one sent, so however many notices a turn brings, a device is reported once.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/session/EventQueue.h"
#include "platform/ChangeSignal.h"

namespace nimbrel {

class EventLoop;

class DeviceWatch {
  public:
    /// On the loop: follows from now on; the records listed already are reported at the first look.
    DeviceWatch(SearchManager& manager, EventQueue& events);
    /// On the loop.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    static DeviceSnapshot snapshotOf(const ZrnDevice& device);

  private:
    /// Any thread; the listener calls it outside every lock of the signal's.
    void postLook();
    void look();

    SearchManager& manager_;
    EventQueue& events_;
    EventLoop& loop_;
    ChangeSignal::Subscription changes_;
    // A look is asked for from any thread, once until it has run.
    std::shared_ptr<std::atomic<bool>> lookPosted_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<ChangeSignal::Listener> listener_;
    struct Known {
        SearchMode registry;
        std::string mac;
        std::optional<DeviceSnapshot> sent;
    };
    // The loop's own: every record in a registry, by address, for as long as it is there.
    std::unordered_map<const void*, Known> known_;
    std::vector<const void*> listed_;  // listed when the watch began: due at the first look
};

}  // namespace nimbrel
