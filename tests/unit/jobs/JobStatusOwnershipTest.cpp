// The statuses of a job are the job's: a Stop that races devices finishing leaves each device with
// the one final status it had when the Stop returned, and a status a job body leaves open is a
// failure, never a success.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

/// A web-like job body that finishes each device after `spins` yields, or leaves its status open.
class ScriptedJob : public MultiDeviceWorkThread {
  public:
    ScriptedJob(SearchManager& manager, JobKind kind, Devices devices, int spins, bool leaveOpen)
        : MultiDeviceWorkThread(manager, kind, std::move(devices)), spins_(spins), leaveOpen_(leaveOpen) {}
    ~ScriptedJob() override { joinAll(); }

  protected:
    Task<bool> runJob(ZrnDevice&, JobStatusCell& status, const std::stop_token&) override {
        status.set(JobStatus::Running);
        for (int i = 0; i < spins_; ++i) std::this_thread::yield();
        if (!leaveOpen_) status.set(JobStatus::Success);
        co_return true;
    }

  private:
    const int spins_;
    const bool leaveOpen_;
};

class JobStatusOwnershipTest : public ::testing::Test {
  protected:
    JobStatusOwnershipTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {
        for (int i = 1; i <= 8; ++i) {
            test::AnswerFields f;
            f.mac = "00:00:00:00:00:0" + std::to_string(i);
            f.ip = "127.0.0." + std::to_string(i);
            const auto bytes = test::handMadeAnswer(f);
            const auto answer = acceptAnswer(bytes);
            manager.onDiscoveryAnswer(answer->payload, answer->header);
            devices.push_back(manager.findDevice(f.mac));
        }
    }

    JobRunner::WorkerFactory scripted(int spins, bool leaveOpen) {
        return [spins, leaveOpen](SearchManager& m, JobKind kind, Devices list) {
            auto job = std::make_unique<ScriptedJob>(m, kind, std::move(list), spins, leaveOpen);
            job->setParallel(8);
            return job;
        };
    }

    SearchManager manager;
    Devices devices;
};

TEST_F(JobStatusOwnershipTest, AStopRacingFinishingDevicesLeavesEachItsOneFinalStatus) {
    int cancelledSeen = 0;
    int succeededSeen = 0;
    for (int round = 0; round < 300; ++round) {
        JobRunner job(manager, JobKind::TimeSync, devices, scripted(round % 50, false));
        job.start();
        if (round % 3 == 0) {
            // Every third round the stop comes once a device has finished, so the workers' side of
            // the race is taken however the machine schedules the threads.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until) {
                const std::vector<JobStatus> now = job.statuses();
                if (std::find(now.begin(), now.end(), JobStatus::Success) != now.end()) break;
                std::this_thread::yield();
            }
        } else {
            for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
        }
        job.cancel();
        const std::vector<JobStatus> atStop = job.statuses();
        ASSERT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s)) << "round " << round;
        const std::vector<JobStatus> atEnd = job.statuses();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            ASSERT_TRUE(atStop[i] == JobStatus::Success || atStop[i] == JobStatus::Cancelled)
                << "round " << round << " device " << i << ": " << jobStatusText(atStop[i]);
            // Whoever finished first decided; nothing changed the status afterwards.
            ASSERT_EQ(atEnd[i], atStop[i]) << "round " << round << " device " << i;
            (atEnd[i] == JobStatus::Success ? succeededSeen : cancelledSeen) += 1;
        }
    }
    // Both sides of the race were taken, or the test proved nothing.
    EXPECT_GT(cancelledSeen, 0);
    EXPECT_GT(succeededSeen, 0);
}

TEST_F(JobStatusOwnershipTest, AStatusTheJobLeavesOpenIsAFailure) {
    JobRunner job(manager, JobKind::TimeSync, devices, scripted(0, true));
    job.start();
    ASSERT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(job.statuses(), std::vector<JobStatus>(devices.size(), JobStatus::Failed));
    EXPECT_EQ(job.succeeded(), 0);
}

}  // namespace
}  // namespace nimbrel
