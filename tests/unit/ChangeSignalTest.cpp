#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ChangeSignal.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// Changes made inside a batch reach a waiter together when the outermost batch ends, and not
// before.
TEST(ChangeSignalTest, ABatchWakesTheWaiterOnceWithEveryChangeWhenItEnds) {
    ChangeSignal signal;
    ChangeSignal::Subscription changes(signal);
    int a = 0;
    int b = 0;
    std::atomic<bool> woken{false};
    std::vector<const void*> seen;
    std::thread waiter;
    {
        const ChangeSignal::BatchWakes outer;
        waiter = std::thread([&] {
            seen = changes.wait(ChangeSignal::Clock::now() + 10s);
            woken = true;
        });
        std::this_thread::sleep_for(100ms);  // the waiter is asleep in its wait by now
        {
            const ChangeSignal::BatchWakes inner;
            signal.notify(&a);
            signal.notify(&b);
        }
        signal.notify(&a);
        // Time enough for a woken waiter to say so.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(woken);
    }
    waiter.join();
    EXPECT_EQ(seen, (std::vector<const void*>{&a, &b, &a}));
}

}  // namespace
}  // namespace nimbrel
