// The web work thread over several devices of the tool's own subnet: one after another by default,
// at most N at once with a parallel run, and every device with its own final status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/THttpClientThread.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedTransport.h"
#include "support/TempDir.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

class WebJobThreadTest : public ::testing::Test {
  protected:
    WebJobThreadTest() : manager(Settings{}, makeNetwork()) { manager.refreshAddressTable(); }

    std::unique_ptr<FakeNetworkSystem> makeNetwork() {
        auto fake = std::make_unique<FakeNetworkSystem>();
        fake->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 1, ip("255.255.255.0")}};
        return fake;
    }

    Devices addDevices(int count) {
        Devices out;
        for (int i = 0; i < count; ++i) {
            AnswerFields f;
            char mac[32];  // room for any int, so the compiler sees no truncation
            std::snprintf(mac, sizeof mac, "00:1A:2B:00:00:%02X", (0x30 + i) & 0xff);
            f.mac = mac;
            f.ip = "198.18.0." + std::to_string(30 + i);
            const auto bytes = handMadeAnswer(f);  // the answer is a view into these
            const auto answer = acceptAnswer(bytes);
            manager.onDiscoveryAnswer(answer->payload, answer->header);
            out.push_back(manager.findDevice(mac));
        }
        return out;
    }

    /// Runs a time sync over `devices` with `parallel`; the server holds every nonce request until
    /// `parallel` of them are in flight at once (or long enough that a run that cannot get there
    /// goes on), and notes the most it saw.
    std::vector<JobStatus> runHeld(const Devices& devices, int parallel) {
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        auto web = std::make_unique<WebServices>(
            Settings{}, std::make_unique<ScriptedTransport>([&](const SeenRequest& seen) {
                if (!seen.request.path.starts_with("/webNonce")) return ScriptedAnswer(200, "page");
                std::unique_lock lock(mutex);
                ++inFlight;
                mostInFlight = std::max(mostInFlight, inFlight);
                changed.notify_all();
                changed.wait_for(lock, 2s, [&] { return inFlight >= parallel || released; });
                released = true;  // the first full house lets everything through
                changed.notify_all();
                --inFlight;
                return ScriptedAnswer(200, "0123456789abcdef");
            }));
        WebServices& services = *web;
        JobRunner job(
            manager, JobKind::TimeSync, devices,
            [&](SearchManager& m, JobKind kind, Devices list) -> std::unique_ptr<MultiDeviceWorkThread> {
                auto thread = std::make_unique<THttpClientThread>(m, kind, std::move(list), services,
                                                                  WebJobParameters{});
                thread->setParallel(parallel);
                return thread;
            });
        job.start();
        EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s));
        return job.statuses();
    }

    SearchManager manager;
    int mostInFlight = 0;
    bool released = false;
};

TEST_F(WebJobThreadTest, ParallelRunKeepsToItsBound) {
    struct Case {
        int parallel;
        int most;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}}) {
        mostInFlight = 0;
        released = false;
        const Devices devices = addDevices(6);
        ASSERT_TRUE(manager.isOnLocalSubnet(*devices.front()));
        const auto statuses = runHeld(devices, c.parallel);
        EXPECT_EQ(statuses, std::vector<JobStatus>(6, JobStatus::Success)) << c.parallel;
        EXPECT_EQ(mostInFlight, c.most) << c.parallel;
    }
}

}  // namespace
}  // namespace nimbrel::test
