#pragma once
// Drives one XMODEM machine over a serial port until it ends: sends what it queues, waits for
// the peer as long as it says, and cancels it (CAN CAN) when `stop` fires.

#include <chrono>
#include <functional>
#include <string>

#include "platform/SerialPort.h"
#include "platform/WakeFd.h"
#include "protocol/XmodemSession.h"

namespace nimbrel {

inline constexpr std::chrono::milliseconds kNoXmodemDeadline = std::chrono::hours(24 * 365);

/// True when the machine ended in Done; otherwise `detail` says why. `onProgress` runs after
/// every event that moved the transfer on. A transfer still running at `deadline` is cancelled:
/// a peer that keeps the line busy without finishing would hold it for good otherwise.
bool runXmodem(SerialPort& port, xmodem::XmodemSession& session, const WakeFd& stop, std::string& detail,
               const std::function<void()>& onProgress = {},
               std::chrono::milliseconds deadline = kNoXmodemDeadline);

}  // namespace nimbrel
