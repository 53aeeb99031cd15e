#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "platform/UniqueFd.h"

namespace nimbrel {
namespace {

// A fleet's connects asked for in one go: one turn's share starts at once, the rest on later
// turns in the order asked, and what arrived meanwhile (an answer to the first ones) is handled
// before the next share starts.
TEST(ConnectionLoopTest, ConnectsBeyondOneTurnsShareWaitForTheAnswersThatCameMeanwhile) {
    ConnectionLoop connections;
    const std::size_t total = 2 * ConnectionLoop::kStartsPerTurn + 44;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd ours(pair[0]);
    const UniqueFd theirs(pair[1]);

    std::vector<std::string> events;  // the loop's own
    std::size_t startedAtOnce = 0;
    std::promise<void> allStarted;
    connections.runAndWait([&] {
        connections.loop().watch(ours.get(), POLLIN, [&](short) {
            char byte = 0;
            (void)::read(ours.get(), &byte, 1);
            connections.loop().unwatch(ours.get());
            events.push_back("answer");
        });
        ASSERT_EQ(::write(theirs.get(), "x", 1), 1);  // there before the first connect starts
        for (std::size_t i = 0; i < total; ++i) {
            connections.whenTurnAllows([&, i] {
                events.push_back(std::to_string(i));
                if (i + 1 == total) allStarted.set_value();
            });
        }
        startedAtOnce = events.size();
    });
    ASSERT_EQ(allStarted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_EQ(startedAtOnce, ConnectionLoop::kStartsPerTurn);
    ASSERT_EQ(events.size(), total + 1);
    EXPECT_EQ(events[ConnectionLoop::kStartsPerTurn], "answer");
    std::size_t next = 0;
    for (const std::string& event : events) {
        if (event != "answer") {
            EXPECT_EQ(event, std::to_string(next++));
        }
    }
    EXPECT_EQ(next, total);
}

}  // namespace
}  // namespace nimbrel
