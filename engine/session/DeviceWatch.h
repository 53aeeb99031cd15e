#pragma once
// The session's follower of the device records, on the loop: the registries' journal says which
// records entered and left, the change signal which of them changed, and once a turn a look turns
// both into DeviceGone and DeviceChanged events. A record's snapshot goes out only when it differs
// from the last one sent, so however many notices a turn brings, a device is reported once.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/session/EventQueue.h"
#include "platform/ChangeLook.h"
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
    /// `also`: records due beside those the journal and the signal name.
    void look(const std::vector<const void*>& also = {});

    SearchManager& manager_;
    EventQueue& events_;
    EventLoop& loop_;
    ChangeSignal::Subscription changes_;
    std::optional<ChangeLook> looks_;
    struct Known {
        SearchMode registry;
        std::string mac;
        std::optional<DeviceSnapshot> sent;
    };
    // The loop's own: every record in a registry, by address, for as long as it is there.
    std::unordered_map<const void*, Known> known_;
};

}  // namespace nimbrel
