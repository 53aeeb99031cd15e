// The web work thread over several devices: those of the tool's own subnet one after another by
// default and at most N at once with a parallel run, those behind a router beside them in slots
// that do not grow with their number, every request asked from the one connection loop, and every
// device with its own final status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/THttpClientThread.h"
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

    /// `count` devices on `subnet` (198.18.0.: the tool's own; any other lies behind a router).
    Devices addDevices(int count, const std::string& subnet = "198.18.0.") {
        Devices out;
        const int macBase = subnet == "198.18.0." ? 0x30 : 0x80;
        for (int i = 0; i < count; ++i) {
            AnswerFields f;
            char mac[32];  // room for any int, so the compiler sees no truncation
            std::snprintf(mac, sizeof mac, "00:1A:2B:00:00:%02X", (macBase + i) & 0xff);
            f.mac = mac;
            f.ip = subnet + std::to_string(30 + i);
            const auto bytes = handMadeAnswer(f);  // the answer is a view into these
            const auto answer = acceptAnswer(bytes);
            manager.onDiscoveryAnswer(answer->payload, answer->header);
            out.push_back(manager.findDevice(mac));
        }
        return out;
    }

    /// Runs a time sync over `devices` with `parallel` against a web server played by `handler`.
    std::vector<JobStatus> runTimeSync(const Devices& devices, int parallel,
                                       ScriptedTransport::Handler handler) {
        auto web = std::make_unique<WebServices>(Settings{},
                                                 std::make_unique<ScriptedTransport>(std::move(handler)));
        JobRunner job(manager, JobKind::TimeSync, devices, webJobWorker(*web, {}, parallel));
        job.start();
        EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s));
        return job.statuses();
    }

    /// Runs a time sync over `devices` with `parallel`; the server holds every nonce request until
    /// `fullHouse` of them are in flight at once (or long enough that a run that cannot get there
    /// goes on), and notes the most it saw, the most of the tool's subnet, and the threads the
    /// requests were asked from.
    std::vector<JobStatus> runHeld(const Devices& devices, int parallel, int fullHouse) {
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        int localInFlight = 0;
        return runTimeSync(devices, parallel, [&](const SeenRequest& seen) {
            if (!seen.request.path.starts_with("/webNonce")) return ScriptedAnswer(200, "page");
            const bool local = seen.request.host.starts_with("198.18.0.");
            std::unique_lock lock(mutex);
            threads.insert(seen.startedOn);
            ++inFlight;
            localInFlight += local ? 1 : 0;
            mostInFlight = std::max(mostInFlight, inFlight);
            mostLocalInFlight = std::max(mostLocalInFlight, localInFlight);
            changed.notify_all();
            changed.wait_for(lock, 2s, [&] { return inFlight >= fullHouse || released; });
            released = true;  // the first full house lets everything through
            changed.notify_all();
            --inFlight;
            localInFlight -= local ? 1 : 0;
            return ScriptedAnswer(200, "0123456789abcdef");
        });
    }

    SearchManager manager;
    int mostInFlight = 0;
    int mostLocalInFlight = 0;
    std::set<std::thread::id> threads;
    bool released = false;
};

TEST_F(WebJobThreadTest, ParallelRunKeepsToItsBound) {
    // Devices behind a router go beside the local ones in at least 8 slots, never one each.
    struct Case {
        int locals;
        int routed;
        int parallel;
        int most;       // devices under way at once
        int mostLocal;  // of the tool's subnet, at most
    };
    // With both kinds, the local devices have their own lane of the parallelism and the routed
    // ones the rest of it beside them, at least 8.
    for (const Case c :
         {Case{6, 0, 1, 1, 1}, Case{6, 0, 3, 3, 3}, Case{0, 24, 1, 8, 0}, Case{0, 24, 12, 12, 0},
          Case{4, 24, 1, 9, 1}, Case{6, 24, 3, 11, 3}, Case{4, 24, 12, 12, 4}}) {
        SCOPED_TRACE(testing::Message()
                     << c.locals << " local, " << c.routed << " routed, parallel " << c.parallel);
        mostInFlight = 0;
        mostLocalInFlight = 0;
        threads.clear();
        released = false;
        Devices devices = addDevices(c.locals);
        const Devices routed = addDevices(c.routed, "198.18.5.");
        for (const DevicePtr& device : routed) ASSERT_FALSE(manager.isOnLocalSubnet(*device));
        for (const DevicePtr& device : devices) ASSERT_TRUE(manager.isOnLocalSubnet(*device));
        devices.insert(devices.end(), routed.begin(), routed.end());
        const auto statuses = runHeld(devices, c.parallel, c.most);
        EXPECT_EQ(statuses, std::vector<JobStatus>(devices.size(), JobStatus::Success));
        EXPECT_EQ(mostInFlight, c.most);
        EXPECT_LE(mostLocalInFlight, c.mostLocal);
        // Every request is asked from the connection loop: no thread per device or per slot.
        EXPECT_EQ(threads.size(), 1u);
    }
}

TEST_F(WebJobThreadTest, LocalDevicesFinishWhileRoutedOnesHang) {
    // More routed devices than their lane has threads hang until every local device is done (or
    // long past the time the local ones need); the local devices must not wait for them.
    constexpr int kLocals = 4;
    Devices devices = addDevices(kLocals);
    const Devices routed = addDevices(24, "198.18.5.");
    devices.insert(devices.end(), routed.begin(), routed.end());
    std::mutex mutex;
    std::condition_variable changed;
    int localsDone = 0;
    bool heldInVain = false;
    const auto statuses = runTimeSync(devices, 1, [&](const SeenRequest& seen) {
        const bool local = seen.request.host.starts_with("198.18.0.");
        std::unique_lock lock(mutex);
        if (local && seen.request.path == "/forms/webSetBasicTime") {
            ++localsDone;
            changed.notify_all();
        } else if (!local && seen.request.path.starts_with("/webNonce") &&
                   !changed.wait_for(lock, 10s, [&] { return localsDone == kLocals; })) {
            heldInVain = true;
        }
        return ScriptedAnswer(200, seen.request.path.starts_with("/webNonce") ? "0123456789abcdef" : "page");
    });
    EXPECT_EQ(statuses, std::vector<JobStatus>(devices.size(), JobStatus::Success));
    EXPECT_EQ(localsDone, kLocals);
    EXPECT_FALSE(heldInVain) << "the local devices waited behind the hanging routed ones";
}

TEST_F(WebJobThreadTest, ACancelEndsTheTransfersUnderWayAtOnce) {
    // The server answers no nonce until the test lets it, and the test lets it only once the job
    // has ended: only the cancel can end the transfers under way.
    Devices devices = addDevices(3);
    const Devices routed = addDevices(3, "198.18.5.");
    devices.insert(devices.end(), routed.begin(), routed.end());
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool release = false;
    auto web = std::make_unique<WebServices>(
        Settings{}, std::make_unique<ScriptedTransport>([&](const SeenRequest& seen) {
            if (!seen.request.path.starts_with("/webNonce")) return ScriptedAnswer(200, "page");
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait_for(lock, 30s, [&] { return release; });
            return ScriptedAnswer(200, "0123456789abcdef");
        }));
    {
        JobRunner job(manager, JobKind::TimeSync, devices, webJobWorker(*web, {}, 2));
        job.start();
        {
            std::unique_lock lock(mutex);
            // Two local slots and the routed lane's three.
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held == 5; }));
        }
        job.cancel();
        EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 20s)) << "a transfer outlived the cancel";
        EXPECT_EQ(job.statuses(), std::vector<JobStatus>(devices.size(), JobStatus::Cancelled));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    web.reset();  // the server's answers end
    EXPECT_EQ(held, 5) << "a device began after the cancel";
}

}  // namespace
}  // namespace nimbrel::test
