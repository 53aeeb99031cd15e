#pragma once
// What a device record and its command connection need of the registry that holds the record:
// the session's login modes and time-outs, its loop, change signal, event log and login table,
// and the pinning of the device's path. The search manager is the host of every managed record;
// the record sees only this, so the device layer stays below discovery.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/CommandMessages.h"

namespace nimbrel {

class ChangeSignal;
class ConnectionLoop;
class EventLog;
class LoginTable;
class ZrnDevice;

enum class PathAction { Add, Remove };

class DeviceHost {
  public:
    virtual ~DeviceHost() = default;

    // Login modes of the session: "Device Search only", and whether the device login list asks
    // for the default-login sweep.
    std::atomic<bool> searchOnly{false};
    std::atomic<bool> defaultLoginEnabled{false};
    /// The command port new device records connect to; only tests stand in for devices elsewhere.
    std::atomic<std::uint16_t> deviceCommandPort{kCommandPort};

    /// The connection and protocol time-outs (seconds, milliseconds).
    virtual int connectTimeout() const = 0;
    virtual int protocolTimeout() const = 0;
    virtual EventLog& eventLog() = 0;
    virtual LoginTable& loginTable() = 0;
    /// Notified by every record of this host when a result, a login or a connection changes.
    virtual ChangeSignal& deviceChanges() = 0;
    /// The loop every command connection of this host's records runs on.
    virtual ConnectionLoop& connectionLoop() = 0;
    /// The widest value seen per list caption (characters), from interface answers.
    virtual void noteColumnWidth(const std::string& caption, std::size_t width) = 0;
    /// Removes, then adds, the direct path of a device before it is contacted.
    virtual void pinDevicePath(const ZrnDevice& device) = 0;
    /// Adds or removes the static neighbour entry and host route that reach `device`. 0 on
    /// success, -1 when a system call failed.
    virtual int setDevicePath(const ZrnDevice& device, PathAction action) = 0;
};

}  // namespace nimbrel
