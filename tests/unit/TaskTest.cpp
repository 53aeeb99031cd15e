// Chains of steps: one that never waits ends inside wait(); one whose step is ended on an event
// loop goes on there, and its value reaches a waiter on another thread after the chain's frames
// are gone.

#include <gtest/gtest.h>

#include <coroutine>
#include <string>
#include <thread>

#include "platform/EventLoop.h"
#include "platform/Task.h"

namespace nimbrel {
namespace {

/// A step that the loop ends at its next turn.
struct OnLoop {
    EventLoop& loop;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        loop.post([waiting] { waiting.resume(); });
    }
    void await_resume() const {}
};

/// Notes on which thread it is let go of.
struct Witness {
    std::thread::id* goneOn;
    ~Witness() { *goneOn = std::this_thread::get_id(); }
};

Task<std::string> inner(EventLoop* loop, std::string text) {
    if (loop != nullptr) co_await OnLoop{*loop};
    co_return text + "!";
}

Task<std::string> outer(EventLoop* loop, std::thread::id* ranOn, std::thread::id* goneOn) {
    const Witness witness{goneOn};
    const std::string first = co_await inner(loop, "a");
    const std::string second = co_await inner(loop, first + "b");
    *ranOn = std::this_thread::get_id();
    co_return second;
}

TEST(TaskTest, AChainThatNeverWaitsEndsOnTheCallersThread) {
    std::thread::id ranOn;
    std::thread::id goneOn;
    EXPECT_EQ(outer(nullptr, &ranOn, &goneOn).wait(), "a!b!");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(goneOn, std::this_thread::get_id());
}

TEST(TaskTest, AChainGoesOnWhereItsStepsEndAndItsFramesGoFirst) {
    EventLoop loop;
    std::jthread thread([&loop] { loop.run(); });
    std::thread::id ranOn;
    std::thread::id goneOn;
    EXPECT_EQ(outer(&loop, &ranOn, &goneOn).wait(), "a!b!");
    EXPECT_EQ(ranOn, thread.get_id());
    // wait() returned only after the chain's frame, and its locals, were gone.
    EXPECT_EQ(goneOn, thread.get_id());
    loop.stop();
}

}  // namespace
}  // namespace nimbrel
