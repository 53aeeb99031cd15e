/*
 * Each worker loops in work(), sleeping on one condition variable until its lane has a task, the
 * pool is closing or the stop token fires. Tasks reach it through add(), which queues them under
 * the mutex; finish() sets the closing flag, and workers then drain what their lane may take
 * before they are joined.
 */
#include "engine/jobs/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

WorkerPool::WorkerPool(int firstThreads, int plainThreads, std::stop_token stop) : stop_(std::move(stop)) {
    // Negative counts become zero, and an empty pool gets one first-lane thread: (0, 0) starts
    // one, while (0, 3) starts three plain threads and no first lane.
    plainThreads = std::max(plainThreads, 0);
    firstThreads = std::max(firstThreads, plainThreads == 0 ? 1 : 0);
    threads_.reserve(static_cast<std::size_t>(firstThreads + plainThreads));
    for (int i = 0; i < firstThreads + plainThreads; ++i) {
        const bool firstLane = i < firstThreads;
        threads_.emplace_back([this, firstLane] { work(firstLane); });
    }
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
    // Not every worker takes every task: one woken at random might not take this one.
    posted_.notify_all();
}

void WorkerPool::finish() {
    {
        MutexLock guard(mutex_);
        // Set under the mutex, so a worker cannot miss it between testing its condition and going
        // to sleep.
        closing_ = true;
    }
    posted_.notify_all();
    for (std::jthread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::work(bool firstLane) {
    while (true) {
        Task task;
        {
            MutexLock guard(mutex_);
            // A stop ends the wait; the tasks still queued then never begin.
            const bool ready =
                posted_.wait(guard, stop_, [this, firstLane]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS {
                    return closing_ || (firstLane && !first_.empty()) || !rest_.empty();
                });
            if (!ready || stop_.stop_requested()) return;
            std::deque<Task>& queue = firstLane && !first_.empty() ? first_ : rest_;
            if (queue.empty()) return;  // closing with nothing left for this lane
            task = std::move(queue.front());
            queue.pop_front();
        }
        // Run outside the lock, so other workers can take tasks meanwhile and a task can itself
        // post.
        task();
    }
}

}  // namespace nimbrel
