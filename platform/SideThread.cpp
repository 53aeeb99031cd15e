#include "platform/SideThread.h"

#include <utility>

namespace nimbrel {

SideThread::~SideThread() {
    std::jthread thread;
    {
        MutexLock guard(mutex_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    thread.request_stop();
    given_.notify_all();
    thread.join();
}

void SideThread::run(std::function<void()> call) {
    {
        MutexLock guard(mutex_);
        calls_.push_back(std::move(call));
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
    }
    given_.notify_one();
}

void SideThread::work(const std::stop_token& stop) {
    while (true) {
        std::function<void()> call;
        {
            MutexLock guard(mutex_);
            // A stop ends the wait once nothing is left: what was given still runs.
            given_.wait(guard, stop, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !calls_.empty(); });
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

}  // namespace nimbrel
