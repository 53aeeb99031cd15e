#pragma once

#include <functional>
#include <memory>

#include "engine/device/DevicePtr.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

/// Makes one device signal where it is from start() until end(): the "on" and the "off" command
/// each go out on a fresh attempt of the device's command connection, with their own hello and
/// login, and neither keeps the connection open afterwards.
class LocateSession {
  public:
    /// `connectFailed` runs at most once, on the connection loop's thread, when the connect that
    /// carries the "on" command fails; never once end() has returned.
    LocateSession(DevicePtr device, std::function<void()> connectFailed);
    /// Ends the signal unless end() already has.
    ~LocateSession();
    LocateSession(const LocateSession&) = delete;
    LocateSession& operator=(const LocateSession&) = delete;

    void start();
    /// Queues the "off" command, whether or not the "on" command got through: an unreachable
    /// device takes both in order once it answers again. Only the first call does anything.
    void end();

    const DevicePtr& device() const { return device_; }

  private:
    /// Shared with the loop's callback, which may still run while end() is called.
    struct Listener {
        Mutex mutex;
        bool listening NIMBREL_GUARDED_BY(mutex) = true;
        std::function<void()> connectFailed;
    };

    DevicePtr device_;
    std::shared_ptr<Listener> listener_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace nimbrel
