#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "platform/EventLoop.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using test::SimulatedClock;

struct Ran {
    std::string label;
    Clock::Duration at;  // the clock's reading, from the start
    bool onLoopThread;
};

// Hours of timers pass in one call, in due order, each seeing its own due time; one a task adds
// within the span runs in the same call, one beyond it waits for the next.
TEST(SimulatedClockTest, AdvanceRunsTheTimersDueWithinTheSpanInOrderOnTheLoopsThread) {
    SimulatedClock clock;
    const Clock::TimePoint start = clock.now();
    ConnectionLoop connections(clock);
    std::vector<Ran> ran;
    const auto note = [&](std::string label) {
        ran.push_back({std::move(label), clock.now() - start, connections.isInLoopThread()});
    };
    connections.runAndWait([&] {
        EventLoop& loop = connections.loop();
        loop.after(3h, [&] { note("3h"); });
        const auto cancelled = loop.after(2h, [&] { note("cancelled"); });
        loop.after(1h, [&, cancelled] {
            note("1h");
            loop.cancel(cancelled);
            loop.after(90min, [&] { note("2h30"); });
            loop.after(5h, [&] { note("6h"); });
            // Work the timer posts runs before time moves on: its timer is due at once.
            connections.post([&] { loop.after(0ms, [&] { note("1h posted"); }); });
        });
    });

    clock.advance(4h);
    connections.runAndWait([&] {
        ASSERT_EQ(ran.size(), 4u);
        const std::vector<std::pair<std::string, Clock::Duration>> expected{
            {"1h", 1h}, {"1h posted", 1h}, {"2h30", 150min}, {"3h", 3h}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(ran[i].label, expected[i].first);
            EXPECT_EQ(ran[i].at, expected[i].second) << ran[i].label;
            EXPECT_TRUE(ran[i].onLoopThread) << ran[i].label;
        }
    });
    EXPECT_EQ(clock.now() - start, 4h);

    clock.advance(2h);
    connections.runAndWait([&] {
        ASSERT_EQ(ran.size(), 5u);
        EXPECT_EQ(ran[4].label, "6h");
        EXPECT_EQ(ran[4].at, 6h);
    });
}

// A loop no thread runs yet has its due work run on the advancing thread; one that has ended
// holds no advance up.
TEST(SimulatedClockTest, ALoopNotRunningIsAdvancedOnTheCallersThreadAndAnEndedOneIsPassedOver) {
    SimulatedClock clock;
    EventLoop idle(clock);
    std::string order;
    idle.after(10s, [&] { order += 'b'; });
    idle.post([&] { order += 'a'; });
    idle.after(20s, [&] { order += 'c'; });
    clock.advance(15s);
    EXPECT_EQ(order, "ab");

    EventLoop ended(clock);
    ended.after(1s, [&] { order += 'x'; });
    ended.stop();
    ended.run();
    clock.advance(10s);
    EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace nimbrel
