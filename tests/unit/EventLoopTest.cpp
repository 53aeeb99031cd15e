/*
 * Runs an event loop on the test's own thread and checks posted tasks, timers and descriptor
 * watches, with socket pairs as the descriptors. run() blocks until something calls stop(), so
 * each test arranges that beforehand from a task, a handler, a timer or a second thread. Results
 * collected by the callbacks are mostly judged after run() has returned.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTest, TasksPostedFromAnotherThreadRunOnTheLoopInOrder) {
    EventLoop loop;
    // Needs no lock: the loop's tasks fill it, and the test reads it only after run() has
    // returned.
    std::vector<int> ran;
    bool onLoopThread = true;
    std::jthread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                onLoopThread = onLoopThread && loop.isInLoopThread();
                ran.push_back(i);
                // The last task posted stops the loop, so the other 99 must have run before it.
                if (i == 99) loop.stop();
            });
        }
    });
    loop.run();
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(onLoopThread);
    EXPECT_FALSE(loop.isInLoopThread());
}

TEST(EventLoopTest, StopFromAnotherThreadEndsAnIdleLoop) {
    EventLoop loop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        loop.stop();
    });
    loop.run();  // would block for ever without the wake
    SUCCEED();
}

TEST(EventLoopTest, TimersRunInDueOrderAndCancelledOnesNever) {
    EventLoop loop;
    std::string order;
    loop.after(30ms, [&] { order += 'c'; });
    const auto cancelled = loop.after(20ms, [&] { order += 'x'; });
    // Cancels the 20 ms timer before it is due, which leaves a and b at 10 ms, c at 30 and the
    // stop at 40.
    loop.after(10ms, [&] {
        order += 'a';
        loop.cancel(cancelled);
    });
    loop.after(10ms, [&] { order += 'b'; });  // same due time: after the earlier one
    loop.after(40ms, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(order, "abc");
}

TEST(EventLoopTest, HandlerMayUnwatchAnotherReadyDescriptorOfTheSameTurn) {
    EventLoop loop;
    int first[2];
    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    UniqueFd a0(first[0]), a1(first[1]), b0(second[0]), b1(second[1]);
    ASSERT_EQ(::write(a1.get(), "x", 1), 1);
    ASSERT_EQ(::write(b1.get(), "x", 1), 1);
    int calls = 0;
    // Whichever runs first unwatches the other; both are ready in the same turn.
    loop.watch(a0.get(), POLLIN, [&](short) {
        // The byte is never read, so a handler that stayed watched would be called again on the
        // next turn.
        ++calls;
        loop.unwatch(a0.get());
        loop.unwatch(b0.get());
    });
    loop.watch(b0.get(), POLLIN, [&](short) {
        ++calls;
        loop.unwatch(a0.get());
        loop.unwatch(b0.get());
    });
    loop.after(30ms, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(calls, 1);
}

TEST(EventLoopTest, HandlerMayReplaceItselfAndChangeItsEvents) {
    EventLoop loop;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd near(pair[0]), far(pair[1]);
    std::string seen;
    loop.watch(near.get(), POLLOUT, [&](short revents) {
        if (revents & POLLOUT) seen += 'w';
        // Replaces the handler that is still running; its captures are used again below, so the
        // loop must keep it alive until it returns.
        loop.watch(near.get(), POLLIN, [&](short in) {
            if (in & POLLIN) seen += 'r';
            loop.stop();
        });
        ASSERT_EQ(::write(far.get(), "x", 1), 1);
    });
    loop.run();
    EXPECT_EQ(seen, "wr");
}

TEST(EventLoopTest, AOneTimeWatchFiresOnceUntilArmedAgainAndAForgottenNumberCanBeWatchedAnew) {
    EventLoop loop;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto near = std::make_unique<UniqueFd>(pair[0]);
    UniqueFd far(pair[1]);
    const int number = near->get();
    int fired = 0;
    // Always writable: a watch that stayed armed would fire on every turn.
    loop.watchOnce(number, POLLOUT, [&](short) { ++fired; });
    loop.after(20ms, [&] {
        EXPECT_EQ(fired, 1);
        loop.setEvents(number, POLLOUT);
    });
    int again = 0;
    loop.after(40ms, [&] {
        EXPECT_GT(fired, 1);  // armed again, and level-triggered now
        // Has to come while the descriptor is still open: once closed, its number can be given to
        // a new one.
        loop.forgetBeforeClose(number);
        near.reset();
        far.reset();
        // The system hands out the lowest free numbers, so this pair normally gets the ones just
        // closed, and the new watch must work despite the old one.
        int next[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next), 0);
        near = std::make_unique<UniqueFd>(next[0]);
        far = UniqueFd(next[1]);
        ASSERT_EQ(::write(far.get(), "x", 1), 1);
        loop.watch(near->get(), POLLIN, [&](short) {
            ++again;
            loop.stop();
        });
    });
    // Ends the run if the new watch never fires, so the test fails with again at 0 instead of
    // hanging.
    loop.after(2s, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(again, 1);
}

}  // namespace
}  // namespace nimbrel
