/*
 * Pins down how CountedLock counts entries for its owning thread: entries nest, an unlock by a
 * thread that does not hold it changes nothing, and other threads wait until the owner has left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/CountedLock.h"

namespace nimbrel {
namespace {

TEST(CountedLock, UnlockWithoutLockDoesNothing) {
    CountedLock lock;
    lock.unlock();
    // Had the stray unlock pushed a count below zero, this entry would not register as held.
    lock.lock();
    EXPECT_TRUE(lock.heldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.heldByCurrentThread());
}

TEST(CountedLock, ForeignUnlockDoesNotReleaseTheOwner) {
    CountedLock lock;
    lock.lock();
    std::thread other([&] { lock.unlock(); });
    other.join();
    EXPECT_TRUE(lock.heldByCurrentThread());

    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.lock();
        entered = true;
        lock.unlock();
    });
    // The waiter can only get in after the owner leaves.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A waiter that is slow to start also leaves entered false, so timing cannot make this check
    // fail wrongly.
    EXPECT_FALSE(entered);
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(entered);
}

TEST(CountedLock, ExcludesEveryOtherThread) {
    CountedLock lock;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    long counter = 0;  // plain on purpose: a lock that lets two in also loses updates here
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.lock();
                // exchange returns the old value: true means that another thread was between lock
                // and unlock.
                if (inside.exchange(true)) ++overlaps;
                const long seen = counter;
                std::this_thread::yield();  // widen the window another thread would need
                counter = seen + 1;
                inside = false;
                lock.unlock();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps, 0);
    // 4 threads times 20000 rounds makes 80000; one lost update makes it less.
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(CountedLock, SecondEntryOnOneThreadNeedsSecondUnlock) {
    CountedLock lock;
    lock.lock();
    lock.lock();
    lock.unlock();
    EXPECT_TRUE(lock.heldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.heldByCurrentThread());
}

}  // namespace
}  // namespace nimbrel
