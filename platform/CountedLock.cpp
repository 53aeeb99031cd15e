/*
 * Puts an owner id and an entry count around a mutex, so the owning thread enters again without
 * blocking and its last unlock() releases the mutex.
 */
#include "platform/CountedLock.h"

namespace nimbrel {

void CountedLock::lock() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_acquire) == self) {
        ++entries_;
        return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_release);
    entries_ = 1;
}

void CountedLock::unlock() {
    if (owner_.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
    if (entries_ > 1) {
        --entries_;
        return;
    }
    entries_ = 0;
    // Cleared while the mutex is still held; later it could wipe the next owner's id.
    owner_.store(std::thread::id{}, std::memory_order_release);
    mutex_.unlock();
}

bool CountedLock::heldByCurrentThread() const {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

}  // namespace nimbrel
