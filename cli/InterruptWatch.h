#pragma once
// Ctrl-C during long work: instead of ending the program (and leaving devices half done and work
// files behind), each press runs a callback on a thread of the watch's own, never inside the
// signal handler, so the callback may take locks and wake waiters.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/WakeFd.h"

namespace nimbrel::cli {

/// The exit status of work stopped by Ctrl-C, as shells report a SIGINT.
inline constexpr int kExitInterrupted = 130;

class InterruptWatch {
  public:
    /// From here until the watch goes, SIGINT calls `onPress` (once per press). Watches nest:
    /// the innermost one gets the presses, the outer one gets them back when it goes.
    explicit InterruptWatch(std::function<void()> onPress);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool pressed() const { return pressed_; }

  private:
    void run(const std::stop_token& stop);

    std::function<void()> onPress_;
    WakeFd presses_;
    WakeFd stopWake_;
    std::atomic<bool> pressed_{false};
    WakeFd* outer_ = nullptr;
    struct sigaction previous_ {};
    std::jthread thread_;
};

}  // namespace nimbrel::cli
