/*
 * Runs a blocking link transfer on its own thread and publishes the outcome under a mutex, where
 * callers can poll it or wait for it. A stop request on the thread is passed on to the link, whose
 * waits then end.
 */
#include "engine/module/KestrelProcessThread.h"

#include <chrono>

namespace nimbrel {

KestrelProcessThread::KestrelProcessThread(Kestrel& link, std::filesystem::path filePath, bool toModule)
    : link_(link), filePath_(std::move(filePath)), toModule_(toModule) {}

KestrelProcessThread::~KestrelProcessThread() {
    stop();
}

void KestrelProcessThread::start() {
    thread_ = std::jthread([this](std::stop_token token) { run(std::move(token)); });
}

void KestrelProcessThread::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void KestrelProcessThread::run(std::stop_token token) {
    // If a stop was requested before this line, the callback runs at once, so an early stop is not
    // lost.
    const std::stop_callback onStop(token, [this] { link_.requestStop(); });
    const int outcome = toModule_ ? link_.writeToModule(filePath_) : link_.readFromModule(filePath_);
    MutexLock lock(mutex_);
    result_ = outcome;
    done_ = true;
    changed_.notify_all();
}

bool KestrelProcessThread::done() const {
    MutexLock lock(mutex_);
    return done_;
}

int KestrelProcessThread::result() const {
    MutexLock lock(mutex_);
    return result_;
}

bool KestrelProcessThread::waitDone(int timeoutMs) const {
    MutexLock lock(mutex_);
    const auto isDone = [this]() NIMBREL_REQUIRES(mutex_) { return done_; };
    if (timeoutMs < 0) {
        while (!isDone()) changed_.wait(lock);
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isDone()) {
        // Wakeups may be spurious, hence the loop. On timeout the flag is read once more, as the
        // transfer may have ended at that very moment.
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return isDone();
    }
    return true;
}

}  // namespace nimbrel
