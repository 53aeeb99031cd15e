#include "platform/EventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/ChangeSignal.h"

namespace nimbrel {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// poll(2) and epoll share these bits on Linux; the loop speaks poll's.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR && POLLHUP == EPOLLHUP);

std::uint64_t packData(int fd, std::uint32_t serial) {
    return (static_cast<std::uint64_t>(serial) << 32) | static_cast<std::uint32_t>(fd);
}

}  // namespace

EventLoop::EventLoop(Clock& clock) : clock_(clock), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_) throwErrno("epoll_create1");
    if (!wake_.valid()) throwErrno("eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = packData(wake_.fd(), 0);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.fd(), &event) != 0) throwErrno("epoll_ctl");
    clock_.attach(*this);
}

EventLoop::~EventLoop() {
    // A clock advancing on another thread stops waiting for this loop before it lets it go.
    markEnded();
    clock_.detach(*this);
}

void EventLoop::watch(int fd, short events, Handler handler) {
    add(fd, events, false, std::move(handler));
}

void EventLoop::watchOnce(int fd, short events, Handler handler) {
    add(fd, events, true, std::move(handler));
}

void EventLoop::add(int fd, short events, bool once, Handler handler) {
    const std::uint32_t serial = nextSerial_++;
    if (nextSerial_ == 0) nextSerial_ = 1;  // 0 is the wake descriptor's
    epoll_event event{};
    event.events = static_cast<std::uint16_t>(events) | (once ? EPOLLONESHOT : 0u);
    event.data.u64 = packData(fd, serial);
    // The descriptor may be new under an old number (the old one closed while watched) or still
    // known to epoll: either way it ends up watched once.
    const bool known = watches_.count(fd) != 0;
    int rc = ::epoll_ctl(epoll_.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
    if (rc != 0 && errno == (known ? ENOENT : EEXIST)) {
        rc = ::epoll_ctl(epoll_.get(), known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    }
    if (rc != 0) throwErrno("epoll_ctl");
    watches_[fd] = Watch{serial, events, once, std::move(handler)};
}

void EventLoop::setEvents(int fd, short events) {
    const auto it = watches_.find(fd);
    // A one-time watch may have fired and been disarmed: it is armed again whatever it asked for.
    if (it == watches_.end() || (it->second.events == events && !it->second.once)) return;
    epoll_event event{};
    event.events = static_cast<std::uint16_t>(events);
    event.data.u64 = packData(fd, it->second.serial);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) throwErrno("epoll_ctl");
    it->second.events = events;
    it->second.once = false;
}

void EventLoop::unwatch(int fd) {
    if (watches_.erase(fd) == 0) return;
    // Fails harmlessly when the descriptor was closed first: epoll has dropped it already.
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::forgetBeforeClose(int fd) {
    // Should a copy outlive the close after all (a fork's child before its exec), its events
    // carry this watch's serial, which no later watch of the number has.
    watches_.erase(fd);
}

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay, std::function<void()> task) {
    return timers_.add(clock_.now() + delay, std::move(task));
}

void EventLoop::cancel(TimerId id) {
    timers_.cancel(id);
}

void EventLoop::post(std::function<void()> task) {
    bool first;
    {
        MutexLock lock(postedMutex_);
        first = posted_.empty();
        posted_.push_back(std::move(task));
    }
    // One wake per batch: the loop takes every task posted by then, and a task posted after it
    // has taken them finds the list empty again and wakes it anew.
    if (first) wake_.signal();
}

void EventLoop::runInLoop(std::function<void()> task) {
    if (isInLoopThread()) {
        task();
    } else {
        post(std::move(task));
    }
}

void EventLoop::stop() {
    stopping_ = true;
    wake_.signal();
}

void EventLoop::stopOnSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A parent may have left them ignored, and an ignored signal is never queued for the descriptor.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) throwErrno("sigprocmask");
    signalFd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signalFd_) throwErrno("signalfd");
    watch(signalFd_.get(), POLLIN, [this](short) {
        signalfd_siginfo info{};
        while (::read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        stop();
    });
}

void EventLoop::runPosted() {
    std::vector<std::function<void()>> tasks;
    {
        MutexLock lock(postedMutex_);
        tasks.swap(posted_);
    }
    for (auto& task : tasks) {
        if (stopping_) return;
        task();
    }
}

void EventLoop::markEnded() {
    std::vector<std::function<void()>> dropped;
    {
        MutexLock lock(postedMutex_);
        running_ = false;
        ended_ = true;
        dropped.swap(posted_);
    }
    // Dropped here, outside the lock: a clock waiting for one of them learns the loop has ended.
}

void EventLoop::runTimersDueNow() {
    for (auto due = timers_.nextDue(); !stopping_ && due && *due <= clock_.now(); due = timers_.nextDue()) {
        timers_.runDue(clock_.now());
    }
}

void EventLoop::settleThen(const std::shared_ptr<std::promise<std::optional<Clock::TimePoint>>>& done) {
    runTimersDueNow();
    bool morePosted;
    {
        MutexLock lock(postedMutex_);
        morePosted = !posted_.empty();
    }
    // Posted work may add timers that are due already; it runs first, in the order posted.
    if (morePosted && !stopping_) {
        post([this, done] { settleThen(done); });
        return;
    }
    done->set_value(stopping_ ? std::nullopt : timers_.nextDue());
}

std::optional<Clock::TimePoint> EventLoop::runDueTimers() {
    if (isInLoopThread()) {
        // Called from a task of this loop: the work posted meanwhile runs after that task.
        runTimersDueNow();
        return timers_.nextDue();
    }
    auto done = std::make_shared<std::promise<std::optional<Clock::TimePoint>>>();
    std::future<std::optional<Clock::TimePoint>> result = done->get_future();
    {
        MutexLock start(startMutex_);
        bool first = false;
        bool idle = false;
        {
            MutexLock lock(postedMutex_);
            if (ended_ || stopping_) return std::nullopt;
            idle = !running_;
            if (!idle) {
                first = posted_.empty();
                // The task alone holds the promise: dropped unrun, it breaks it.
                posted_.push_back([this, done] { settleThen(done); });
            }
        }
        if (idle) {
            // No thread runs the loop yet, and `run()` waits for this one to finish.
            for (;;) {
                runPosted();
                const auto due = timers_.nextDue();
                if (stopping_ || !due || *due > clock_.now()) break;
                runTimersDueNow();
            }
            return stopping_ ? std::nullopt : timers_.nextDue();
        }
        if (first) wake_.signal();
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

void EventLoop::run() {
    {
        MutexLock start(startMutex_);
        MutexLock lock(postedMutex_);
        running_ = true;
    }
    loopThread_ = std::this_thread::get_id();
    std::array<epoll_event, 256> events{};
    while (!stopping_) {
        int timeoutMs = -1;
        if (const auto due = timers_.nextDue()) {
            const auto wait = *due - clock_.now();
            // Round up so a timer never fires a little early and spins the loop.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            timeoutMs = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
            // Time on a hand-advanced clock moves only when the clock wakes the loop.
            if (timeoutMs > 0 && clock_.advancedByHand()) timeoutMs = -1;
        }
        const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            loopThread_ = std::thread::id();
            markEnded();
            throwErrno("epoll_wait");
        }
        // ChangeSignal waiters wake once a turn, not once a change.
        const ChangeSignal::BatchWakes batch;
        for (int i = 0; i < n && !stopping_; ++i) {
            const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
            const auto serial = static_cast<std::uint32_t>(data >> 32);
            const auto fd = static_cast<int>(static_cast<std::uint32_t>(data));
            if (serial == 0) {
                wake_.drain();
                continue;
            }
            const auto it = watches_.find(fd);
            // Unwatched, or watched anew, by an earlier handler of this turn.
            if (it == watches_.end() || it->second.serial != serial) continue;
            // A copy, so the handler may unwatch or replace itself.
            const Handler handler = it->second.handler;
            handler(static_cast<short>(events[static_cast<std::size_t>(i)].events));
        }
        if (!stopping_) runPosted();
        if (!stopping_) timers_.runDue(clock_.now());
    }
    loopThread_ = std::thread::id();
    markEnded();
}

}  // namespace nimbrel
