// The diagnostic watch of "View Result" in simulated time: while a device's script runs or
// waits, the next round starts one period after the last, on the engine's timer; once none is
// active, no further round comes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/web/DiagnosticWatch.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedTransport.h"
#include "support/SimulatedClock.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

/// Waits (real time, for the loop's and the side thread's own work) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(DiagnosticWatchTest, RoundsRepeatAPeriodApartWhileAScriptIsActiveAndStopAfter) {
    SimulatedClock clock;
    SearchManager manager(Settings{}, std::make_unique<FakeNetworkSystem>(), clock);
    AnswerFields f;
    f.mac = "00:1A:2B:00:00:01";
    f.ip = "198.18.0.20";
    const auto bytes = handMadeAnswer(f);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    manager.onDiscoveryAnswer(answer->payload, answer->header);
    std::atomic<std::string*> state{nullptr};
    std::string idle = "IDLE|2|1";
    std::string unknown = "GONE";  // no state the watch knows: the device's status fails
    state = &idle;
    std::atomic<int> asked{0};
    WebServices web(Settings{}, std::make_unique<ScriptedTransport>([&](const SeenRequest& seen) {
                        const std::string& path = seen.request.path;
                        if (path.starts_with("/webNonce")) return ScriptedAnswer(200, "0123456789abcdef");
                        if (path == "/iw_protocol/diag/runscript_status_get") {
                            ++asked;
                            return ScriptedAnswer(200, *state.load());
                        }
                        return ScriptedAnswer(200, "page");
                    }));
    DiagnosticWatch watch(manager, web, manager.devices());
    // Every timer and task the loop has due has run: a round asked for would be under way.
    const auto settled = [&] {
        clock.settle();
        manager.connectionLoop().runAndWait([] {});
        return !watch.busy();
    };

    watch.requestRound();
    ASSERT_TRUE(eventually([&] { return watch.roundsDone() == 1 && !watch.busy(); }));
    EXPECT_EQ(watch.statuses(), std::vector{JobStatus::Idle});
    clock.advance(DiagnosticWatch::kRoundPeriod - 1ms);
    EXPECT_TRUE(settled());
    EXPECT_EQ(watch.roundsDone(), 1u);
    EXPECT_EQ(asked, 1);

    state = &unknown;
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return watch.roundsDone() == 2 && !watch.busy(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(watch.statuses(), std::vector{JobStatus::Failed});
    clock.advance(1h);
    EXPECT_TRUE(settled());
    EXPECT_EQ(watch.roundsDone(), 2u);
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace nimbrel::test
