#pragma once
// A fixed number of threads that run posted tasks: those posted first() before the others, each
// kind in the order posted. A stop given at construction ends the workers' waits and drops the
// tasks not yet begun; the tasks under way see it through their own token.

#include <condition_variable>
#include <deque>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class WorkerPool {
  public:
    using Task = std::function<void()>;

    /// Starts `threads` workers (at least one).
    WorkerPool(int threads, std::stop_token stop);
    /// Waits for every task posted, or after a stop for those under way.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Task task);
    /// Runs `task` before every task posted with post() that has not begun.
    void postFirst(Task task);
    /// Waits for every task posted, or after a stop for those under way, and ends the workers.
    void finish();
    int threadCount() const { return threadCount_; }

  private:
    void work();
    void add(Task task, bool first);

    const std::stop_token stop_;
    const int threadCount_;
    Mutex mutex_;
    std::condition_variable_any posted_;
    std::deque<Task> first_ NIMBREL_GUARDED_BY(mutex_);
    std::deque<Task> rest_ NIMBREL_GUARDED_BY(mutex_);
    bool closing_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::vector<std::jthread> threads_;  // last: they go before what they use
};

}  // namespace nimbrel
