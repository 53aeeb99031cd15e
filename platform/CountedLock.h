#pragma once
// A lock with an entry counter: an unlock by a thread that does not hold it does nothing, and a
// thread that enters twice must leave twice. Satisfies BasicLockable, so std::lock_guard works.

#include <atomic>
#include <mutex>
#include <thread>

namespace nimbrel {

class CountedLock {
public:
    CountedLock() = default;
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

    void lock();
    void unlock();
    bool heldByCurrentThread() const;

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int entries_ = 0;  // touched only by the owner
};

}  // namespace nimbrel
