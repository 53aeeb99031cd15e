#pragma once
// The one thread that works every command connection of a search manager: an event loop on a
// thread of its own. Connections are state machines on it; other threads hand it work with
// `post()` and never wait for a device.

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>

#include "platform/EventLoop.h"

namespace nimbrel {

class ConnectionLoop {
  public:
    /// Starts the thread, its timers on `clock`. Throws std::system_error when the system has no
    /// descriptor to give.
    explicit ConnectionLoop(Clock& clock = Clock::monotonic());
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

    // Sockets, on the loop's thread. A command to every device of a large fleet would open more
    // sockets at once than the process may hold; those beyond the budget wait for one to close.
    /// Takes a socket from the budget; false when it is spent or others wait for one.
    bool takeSocket();
    /// Gives a socket back; the oldest waiter, if any, gets it.
    void giveSocket();
    /// Runs `granted` on a later turn with a socket taken for it. A waiter that no longer needs
    /// it gives it back.
    void waitForSocket(std::function<void()> granted);
    /// The budget: by default most of the descriptors the process may hold, the rest left for
    /// files, the discovery endpoints and the web jobs.
    void setSocketBudget(std::size_t sockets) { socketBudget_ = sockets; }
    std::size_t socketBudget() const { return socketBudget_; }

    /// Connects started in one turn, on the loop's thread. A command to a whole fleet starts a
    /// connect per device at once; started in one go they would keep the loop from the answers
    /// of the first ones for seconds, long enough on a busy machine for their time-outs to pass.
    /// Runs `start` now while this turn has room, else in order on a later turn, after the
    /// loop has handled what arrived meanwhile.
    void whenTurnAllows(std::function<void()> start);
    static constexpr std::size_t kStartsPerTurn = 128;

  private:
    void countStart();
    void nextTurn();

    EventLoop loop_;
    std::size_t socketBudget_;
    std::size_t socketsTaken_ = 0;
    std::deque<std::function<void()>> socketWaiters_;
    std::size_t startsThisTurn_ = 0;
    bool turnPosted_ = false;
    std::deque<std::function<void()>> startWaiters_;
    std::jthread thread_;  // last: it stops before the loop goes
};

}  // namespace nimbrel
