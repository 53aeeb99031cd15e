#pragma once
// A fixed number of threads that run posted tasks, each kind in the order posted, in two lanes:
// the first lane's threads run the tasks posted with postFirst() while any wait, and plain ones
// otherwise; the plain lane's threads run only plain tasks. Tasks posted first thus never wait
// behind plain ones, however long those take, and no more of them run at once than the first
// lane has threads. A stop given at construction ends the workers' waits and drops the tasks not
// yet begun; the tasks under way see it through their own token.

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

    /// Starts `firstThreads` workers in the first lane and `plainThreads` in the plain one; a
    /// pool with no thread at all gets one in the first lane.
    WorkerPool(int firstThreads, int plainThreads, std::stop_token stop);
    /// Waits for every task posted, or after a stop for those under way.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Task task);
    /// Runs `task` on the first lane, before every plain task that has not begun. Needs a first
    /// lane.
    void postFirst(Task task);
    /// Waits for every task posted, or after a stop for those under way, and ends the workers.
    void finish();
    int threadCount() const { return static_cast<int>(threads_.size()); }

  private:
    void work(bool firstLane);
    void add(Task task, bool first);

    const std::stop_token stop_;
    Mutex mutex_;
    std::condition_variable_any posted_;
    std::deque<Task> first_ NIMBREL_GUARDED_BY(mutex_);
    std::deque<Task> rest_ NIMBREL_GUARDED_BY(mutex_);
    bool closing_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::vector<std::jthread> threads_;  // last: they go before what they use
};

}  // namespace nimbrel
