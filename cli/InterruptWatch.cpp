#include "cli/InterruptWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "engine/device/ConnectionLoop.h"

namespace nimbrel::cli {

namespace {

std::atomic<InterruptHandling*> current{nullptr};

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

InterruptHandling::InterruptHandling() {
    struct sigaction inherited {};
    ::sigaction(SIGINT, nullptr, &inherited);
    startedIgnoring_ = inherited.sa_handler == SIG_IGN;
    const sigset_t set = interruptSet();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    // Setting an ignored signal's action would drop a press already queued; a blocked one with
    // the default action stays queued for the descriptor.
    ::signal(SIGINT, SIG_DFL);
    presses_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!presses_) {
        // No descriptor to read presses from: Ctrl-C ends the program, as it would without us.
        if (startedIgnoring_) ::signal(SIGINT, SIG_IGN);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    current = this;
}

InterruptHandling::~InterruptHandling() {
    if (current == this) current = nullptr;
}

InterruptHandling::Reader::Reader(ConnectionLoop& connections) : connections_(connections) {
    InterruptHandling* handling = current.load();
    if (handling == nullptr) return;
    connections_.runAndWait([this, handling] {
        try {
            connections_.loop().watch(handling->presses_.get(), POLLIN,
                                      [handling](short) { handling->readPresses(); });
            handling_ = handling;
        } catch (const std::system_error&) {
            // Out of watches: the loop's thread takes SIGINT, which ends the program as it would
            // without us.
            const sigset_t set = interruptSet();
            if (handling->startedIgnoring_) ::signal(SIGINT, SIG_IGN);
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
    });
}

InterruptHandling::Reader::~Reader() {
    if (handling_ == nullptr) return;
    connections_.runAndWait([this] { connections_.loop().unwatch(handling_->presses_.get()); });
}

void InterruptHandling::add(InterruptWatch* watch) {
    MutexLock lock(mutex_);
    watches_.push_back(watch);
}

void InterruptHandling::remove(InterruptWatch* watch) {
    MutexLock lock(mutex_);
    std::erase(watches_, watch);
}

void InterruptHandling::readPresses() {
    signalfd_siginfo info{};
    while (::read(presses_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) press();
}

void InterruptHandling::press() {
    {
        // Held through the callback, so a watch that goes meanwhile waits for it to end.
        MutexLock lock(mutex_);
        if (!watches_.empty()) {
            InterruptWatch* watch = watches_.back();
            watch->pressed_ = true;
            if (watch->onPress_) watch->onPress_();
            return;
        }
    }
    if (!startedIgnoring_) endProgramAsInterrupted();
}

void endProgramAsInterrupted() {
    // Ended by the signal itself rather than by exit(130), so that a calling shell script sees
    // its child interrupted and stops too.
    ::signal(SIGINT, SIG_DFL);
    const sigset_t set = interruptSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGINT);
    std::_Exit(kExitInterrupted);
}

InterruptWatch::InterruptWatch(std::function<void()> onPress)
    : onPress_(std::move(onPress)), handling_(current.load()) {
    if (handling_ != nullptr) handling_->add(this);
}

InterruptWatch::~InterruptWatch() {
    if (handling_ != nullptr) handling_->remove(this);
}

}  // namespace nimbrel::cli
