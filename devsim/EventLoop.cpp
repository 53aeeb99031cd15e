#include "devsim/EventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace nimbrel::devsim {

namespace {
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

EventLoop::~EventLoop() = default;

void EventLoop::watch(int fd, short events, Handler handler) {
    watches_[fd] = Watch{events, std::move(handler)};
}

void EventLoop::setEvents(int fd, short events) {
    if (auto it = watches_.find(fd); it != watches_.end()) it->second.events = events;
}

void EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

void EventLoop::after(std::chrono::milliseconds delay, std::function<void()> task) {
    timers_.add(TimerQueue::Clock::now() + delay, std::move(task));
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

void EventLoop::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        fds.clear();
        for (const auto& [fd, w] : watches_) fds.push_back(pollfd{fd, w.events, 0});

        int timeoutMs = -1;
        if (const auto due = timers_.nextDue()) {
            const auto wait = *due - TimerQueue::Clock::now();
            // Round up so a timer never fires a little early and spins the loop.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            timeoutMs = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
        }

        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("poll");
        }
        for (const pollfd& p : fds) {
            if (stopping_) break;
            if (p.revents == 0) continue;
            const auto it = watches_.find(p.fd);
            if (it == watches_.end()) continue;  // unwatched by an earlier handler of this turn
            // A copy, so the handler may unwatch or replace itself.
            const Handler handler = it->second.handler;
            handler(p.revents);
        }
        if (!stopping_) timers_.runDue(TimerQueue::Clock::now());
    }
}

}  // namespace nimbrel::devsim
