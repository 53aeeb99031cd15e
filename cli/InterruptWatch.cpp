/*
 * Moves the reaction to Ctrl-C from a signal handler to an ordinary thread. The handler signals
 * the innermost watch's descriptor, and that watch's thread wakes from poll and runs the callback.
 * Construction and destruction swap the process-wide handler and target, so nested watches must
 * end in reverse order, as scopes do.
 */
#include "cli/InterruptWatch.h"

#include <poll.h>

#include <cerrno>

namespace nimbrel::cli {

namespace {

// The handler only writes an eventfd: async-signal-safe, whichever thread the signal lands on.
std::atomic<WakeFd*> pressTarget{nullptr};

void onSigint(int) {
    if (WakeFd* target = pressTarget.load()) target->signal();
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onPress) : onPress_(std::move(onPress)) {
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    outer_ = pressTarget.exchange(&presses_);
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &previous_, nullptr);
    pressTarget = outer_;
    thread_.request_stop();
    // The thread sleeps in poll without a timeout, so the stop request needs this wake-up. The
    // join then also waits for a callback still running.
    stopWake_.signal();
    thread_.join();
}

void InterruptWatch::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{presses_.fd(), POLLIN, 0}, {stopWake_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            presses_.drain();
            // Set before the callback, so a thread that the callback wakes already sees pressed()
            // as true.
            pressed_ = true;
            if (onPress_) onPress_();
        }
    }
}

}  // namespace nimbrel::cli
