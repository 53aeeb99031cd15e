#pragma once
// One epoll loop for many descriptors and timers. Everything it runs runs on the thread inside
// `run()`; other threads reach it only through `post()` and `stop()`, which wake it through an
// eventfd. Its timers read the `Clock` it is given (platform/Clock.h says how a test advances one).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include "platform/TimerQueue.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

namespace nimbrel {

class EventLoop : private Clock::Timers {
  public:
    /// Called with the ready events, in poll(2)'s bits (POLLIN, POLLOUT, POLLERR, POLLHUP).
    using Handler = std::function<void(short revents)>;
    using TimerId = TimerQueue::Id;

    /// Throws std::system_error when the system has no epoll or eventfd descriptor to give.
    explicit EventLoop(Clock& clock = Clock::monotonic());
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // On the loop's thread (or before `run()` starts).
    /// Calls `handler` whenever `fd` is ready for `events` (poll(2)'s bits; errors and hang-ups
    /// always). Replaces an earlier watch of the same descriptor. The loop never closes `fd`;
    /// its owner unwatches it before closing it. Throws std::system_error.
    void watch(int fd, short events, Handler handler);
    /// As watch, for the first readiness only: after it the descriptor stays known, and quiet,
    /// until watch or setEvents wakes it again. Saves the system call that would unwatch it.
    void watchOnce(int fd, short events, Handler handler);
    void setEvents(int fd, short events);
    void unwatch(int fd);
    /// Unwatches `fd` that its owner closes next and holds the only copy of: closing takes it
    /// out of epoll, so this makes no system call.
    void forgetBeforeClose(int fd);
    /// Runs `task` once after `delay`; the id cancels it until then.
    TimerId after(std::chrono::milliseconds delay, std::function<void()> task);
    void cancel(TimerId id);

    // From any thread.
    Clock& clock() const { return clock_; }
    Clock::TimePoint now() const { return clock_.now(); }
    /// Runs `task` on the loop's thread at its next turn, in the order posted.
    void post(std::function<void()> task);
    /// Runs `task` now when called on the loop's thread, else posts it.
    void runInLoop(std::function<void()> task);
    bool isInLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }
    /// Ends `run()` after the handler running now; posted tasks not yet run are dropped.
    void stop();

    /// Makes SIGTERM and SIGINT end `run()`. They are blocked for the process and read from a
    /// descriptor, so no handler runs in signal context. Throws std::system_error.
    void stopOnSignals();

    /// Runs until `stop()` or a stop signal. Throws std::system_error if waiting fails.
    void run();

  private:
    struct Watch {
        std::uint32_t serial = 0;
        short events = 0;
        bool once = false;  // epoll disarms it when it fires
        Handler handler;
    };

    void add(int fd, short events, bool once, Handler handler);

    void runPosted();
    std::optional<Clock::TimePoint> runDueTimers() override;
    /// On the loop's thread: the timers due by now, including those they add due by now.
    void runTimersDueNow();
    /// Runs what is due, and again after the work posted meanwhile has run, then answers.
    void settleThen(const std::shared_ptr<std::promise<std::optional<Clock::TimePoint>>>& done);
    void markEnded();

    Clock& clock_;
    UniqueFd epoll_;
    WakeFd wake_;
    // A serial per watch, carried in the epoll data beside the descriptor: an event read for a
    // descriptor that was unwatched and watched again in the same turn is not delivered to the
    // new watch.
    std::unordered_map<int, Watch> watches_;
    std::uint32_t nextSerial_ = 1;
    TimerQueue timers_;
    UniqueFd signalFd_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::thread::id> loopThread_{};

    // Held as `run()` starts, and by a clock that runs the timers of a loop not yet running on
    // the clock's own thread.
    Mutex startMutex_ NIMBREL_ACQUIRED_BEFORE(postedMutex_);
    Mutex postedMutex_;
    std::vector<std::function<void()>> posted_ NIMBREL_GUARDED_BY(postedMutex_);
    bool running_ NIMBREL_GUARDED_BY(postedMutex_) = false;
    bool ended_ NIMBREL_GUARDED_BY(postedMutex_) = false;
};

}  // namespace nimbrel
