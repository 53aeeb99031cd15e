#pragma once
// The one thread that works every command connection of a search manager: an event loop on a
// thread of its own. Connections are state machines on it; other threads hand it work with
// `post()` and never wait for a device.

#include <functional>
#include <thread>

#include "platform/EventLoop.h"

namespace nimbrel {

class ConnectionLoop {
  public:
    /// Starts the thread. Throws std::system_error when the system has no descriptor to give.
    ConnectionLoop();
    /// Stops the loop and joins its thread; work posted and not yet run is dropped.
    ~ConnectionLoop();

    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    /// Only on the loop's thread.
    EventLoop& loop() { return loop_; }
    bool isInLoopThread() const { return loop_.isInLoopThread(); }
    void post(std::function<void()> task) { loop_.post(std::move(task)); }
    /// Runs `task` on the loop's thread and returns when it has run; at once when called there.
    void runAndWait(const std::function<void()>& task);

  private:
    EventLoop loop_;
    std::jthread thread_;  // last: it stops before the loop goes
};

}  // namespace nimbrel
