#pragma once
// The diagnostic state of the devices of a "View Result" window, asked for on a thread of its own
// so the window never waits on a device: each round logs in to every device in turn, reads the
// script's state and result count into the device record, and logs out. Cancels asked for go
// first in the next round.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "engine/discovery/SearchManager.h"
#include "engine/web/WebServices.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class DiagnosticWatch {
  public:
    DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices);
    /// Stops the round under way and waits for the thread.
    ~DiagnosticWatch();
    DiagnosticWatch(const DiagnosticWatch&) = delete;
    DiagnosticWatch& operator=(const DiagnosticWatch&) = delete;

    /// Starts a round unless one is under way.
    void requestRound();
    /// Cancels the device's running script in the next round; its status becomes "Cancelled."
    /// when that worked.
    void requestCancel(const DevicePtr& device);
    bool busy() const { return busy_; }
    std::uint64_t roundsDone() const { return rounds_; }

  private:
    void run(const std::stop_token& stop);

    SearchManager& manager_;
    WebServices& web_;
    const Devices devices_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    bool roundWanted_ NIMBREL_GUARDED_BY(mutex_) = false;
    Devices cancels_ NIMBREL_GUARDED_BY(mutex_);
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> rounds_{0};
    std::jthread thread_;  // last: it goes first
};

}  // namespace nimbrel
