#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/CountedLock.h"

namespace nimbrel {
namespace {

TEST(CountedLock, UnlockWithoutLockDoesNothing) {
    CountedLock lock;
    lock.unlock();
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
    EXPECT_FALSE(entered);
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(entered);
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
