#pragma once
// Lock rules the compiler checks: clang's -Wthread-safety reads these attributes (the
// NIMBREL_THREAD_SAFETY build turns the warnings into errors); other compilers ignore them.

#include <mutex>

#if defined(__clang__)
#define NIMBREL_TSA(x) __attribute__((x))
#else
#define NIMBREL_TSA(x)
#endif

#define NIMBREL_CAPABILITY(name) NIMBREL_TSA(capability(name))
#define NIMBREL_SCOPED_CAPABILITY NIMBREL_TSA(scoped_lockable)
#define NIMBREL_GUARDED_BY(m) NIMBREL_TSA(guarded_by(m))
#define NIMBREL_PT_GUARDED_BY(m) NIMBREL_TSA(pt_guarded_by(m))
#define NIMBREL_REQUIRES(...) NIMBREL_TSA(requires_capability(__VA_ARGS__))
#define NIMBREL_EXCLUDES(...) NIMBREL_TSA(locks_excluded(__VA_ARGS__))
#define NIMBREL_ACQUIRE(...) NIMBREL_TSA(acquire_capability(__VA_ARGS__))
#define NIMBREL_RELEASE(...) NIMBREL_TSA(release_capability(__VA_ARGS__))
#define NIMBREL_TRY_ACQUIRE(...) NIMBREL_TSA(try_acquire_capability(__VA_ARGS__))
#define NIMBREL_ACQUIRED_BEFORE(...) NIMBREL_TSA(acquired_before(__VA_ARGS__))
#define NIMBREL_NO_THREAD_SAFETY_ANALYSIS NIMBREL_TSA(no_thread_safety_analysis)

namespace nimbrel {

/// A std::mutex the analysis knows about.
class NIMBREL_CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() NIMBREL_ACQUIRE() { mutex_.lock(); }
    void unlock() NIMBREL_RELEASE() { mutex_.unlock(); }
    bool try_lock() NIMBREL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    std::mutex mutex_;
};

/// Holds a Mutex for its scope. Also a BasicLockable, so std::condition_variable_any can release
/// and retake it while it waits.
class NIMBREL_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) NIMBREL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() NIMBREL_RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() NIMBREL_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() NIMBREL_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

  private:
    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace nimbrel
