#include "engine/jobs/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

WorkerPool::WorkerPool(int threads, std::stop_token stop)
    : stop_(std::move(stop)), threadCount_(std::max(threads, 1)) {
    threads_.reserve(static_cast<std::size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    finish();
}

void WorkerPool::post(Task task) {
    add(std::move(task), false);
}

void WorkerPool::postFirst(Task task) {
    add(std::move(task), true);
}

void WorkerPool::add(Task task, bool first) {
    {
        MutexLock guard(mutex_);
        (first ? first_ : rest_).push_back(std::move(task));
    }
    posted_.notify_one();
}

void WorkerPool::finish() {
    {
        MutexLock guard(mutex_);
        closing_ = true;
    }
    posted_.notify_all();
    for (std::jthread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::work() {
    while (true) {
        Task task;
        {
            MutexLock guard(mutex_);
            // A stop ends the wait; the tasks still queued then never begin.
            const bool ready = posted_.wait(guard, stop_, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS {
                return closing_ || !first_.empty() || !rest_.empty();
            });
            if (!ready || stop_.stop_requested()) return;
            std::deque<Task>& queue = !first_.empty() ? first_ : rest_;
            if (queue.empty()) return;  // closing with nothing left
            task = std::move(queue.front());
            queue.pop_front();
        }
        task();
    }
}

}  // namespace nimbrel
