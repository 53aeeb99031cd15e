#pragma once
// The simulator's single poll loop: descriptors, timers and a stop that signals can trigger.
// Everything the simulator does runs on the thread that calls `run()`.

#include <chrono>
#include <functional>
#include <map>

#include "platform/UniqueFd.h"
#include "devsim/TimerQueue.h"

namespace nimbrel::devsim {

class EventLoop {
  public:
    using Handler = std::function<void(short revents)>;

    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// Calls `handler` with the poll events whenever `fd` is ready for `events`. Replaces an
    /// earlier watch of the same descriptor. The loop never closes `fd`.
    void watch(int fd, short events, Handler handler);
    void setEvents(int fd, short events);
    void unwatch(int fd);

    void after(std::chrono::milliseconds delay, std::function<void()> task);

    /// Makes SIGTERM and SIGINT end `run()`. They are blocked for the process and read from a
    /// descriptor, so no handler runs in signal context. Throws std::system_error.
    void stopOnSignals();

    /// Runs until `stop()` or a stop signal. Throws std::system_error if polling fails.
    void run();
    void stop() { stopping_ = true; }

  private:
    struct Watch {
        short events = 0;
        Handler handler;
    };

    std::map<int, Watch> watches_;
    TimerQueue timers_;
    UniqueFd signalFd_;
    bool stopping_ = false;
};

}  // namespace nimbrel::devsim
