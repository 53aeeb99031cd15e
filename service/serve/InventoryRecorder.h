#pragma once
// Where the watch's rounds enter the service: each round is written to the inventory in one
// transaction, then every change in it goes to the event stream. The continuous watch hands its
// rounds here; nothing else writes devices.

#include "service/store/DeviceRepository.h"

namespace nimbrel::service {

class EventHub;

class InventoryRecorder {
  public:
    /// Both outlive the recorder.
    InventoryRecorder(store::DeviceRepository& devices, EventHub& events)
        : devices_(devices), events_(events) {}

    /// Throws what the store throws; nothing is published then, as nothing was written.
    void recordRound(const store::WatchRound& round);

  private:
    store::DeviceRepository& devices_;
    EventHub& events_;
};

}  // namespace nimbrel::service
