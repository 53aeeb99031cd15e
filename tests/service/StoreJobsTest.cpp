// Jobs and their rows on both back ends, above all what a job needs after the service was killed:
// which devices are done, which were under way and which are still to do.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreJobsTest = test::StoreBackendTest;

NewJob rollout(std::vector<std::string> macs) {
    NewJob job;
    job.kind = JobKind::Rollout;
    job.paramsJson = R"({"image":"zr-2.1.bin","canary":1,"failureBudget":2})";
    job.requestedBy = "alice";
    job.macs = std::move(macs);
    return job;
}

std::map<std::string, RowStatus> statuses(JobRepository& jobs, std::int64_t job) {
    std::map<std::string, RowStatus> out;
    for (const StoredJobRow& row : jobs.rows(job)) out[row.mac] = row.status;
    return out;
}

TEST_P(StoreJobsTest, KilledServiceResumesWithNoDeviceTwiceAndNoneForgotten) {
    const std::vector<std::string> macs = {"AA:00:00:00:00:01", "AA:00:00:00:00:02", "AA:00:00:00:00:03",
                                           "AA:00:00:00:00:04"};
    const std::int64_t job = store().jobs().createJob(rollout(macs), 100);
    ASSERT_TRUE(store().jobs().setJobState(job, JobState::Running, 110));
    storePointer().reset();

    // The service: the first device done, the second claimed and under way, then kill -9.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto service = ServiceStore::open(url());
            JobRepository& jobs = service->jobs();
            if (!jobs.claimRow(job, macs[0], 120) ||
                !jobs.finishRow(job, macs[0], RowStatus::Succeeded, "2.1", 130) ||
                !jobs.claimRow(job, macs[1], 140))
                ::_exit(3);
            ::raise(SIGKILL);
        } catch (...) {
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the service ended with " << status;

    reopen();
    JobRepository& jobs = store().jobs();
    EXPECT_EQ(jobs.recoverAfterStop(200), std::vector<std::int64_t>{job});
    EXPECT_EQ(jobs.job(job)->state, JobState::Interrupted);
    EXPECT_EQ(statuses(jobs, job), (std::map<std::string, RowStatus>{{macs[0], RowStatus::Succeeded},
                                                                     {macs[1], RowStatus::Interrupted},
                                                                     {macs[2], RowStatus::Pending},
                                                                     {macs[3], RowStatus::Pending}}));
    const auto rows = jobs.rows(job);
    EXPECT_EQ(rows[0].detail, "2.1");
    EXPECT_EQ(rows[1].attempts, 1);
    EXPECT_EQ(rows[1].updatedAt, 200);

    // Resuming: done and interrupted devices cannot be claimed; the interrupted one is checked
    // (here: not yet upgraded) and goes back to pending.
    ASSERT_TRUE(jobs.setJobState(job, JobState::Running, 210));
    EXPECT_FALSE(jobs.claimRow(job, macs[0], 220));
    EXPECT_FALSE(jobs.claimRow(job, macs[1], 220));
    EXPECT_FALSE(jobs.finishRow(job, macs[1], RowStatus::Succeeded, "", 220));
    EXPECT_TRUE(jobs.settleInterruptedRow(job, macs[1], RowStatus::Pending, "not upgraded", 220));
    EXPECT_FALSE(jobs.settleInterruptedRow(job, macs[1], RowStatus::Pending, "", 220));
    for (const std::string& mac : {macs[1], macs[2], macs[3]}) {
        ASSERT_TRUE(jobs.claimRow(job, mac, 230)) << mac;
        EXPECT_FALSE(jobs.claimRow(job, mac, 230)) << mac;
        ASSERT_TRUE(jobs.finishRow(job, mac, RowStatus::Succeeded, "2.1", 240)) << mac;
    }
    EXPECT_EQ(jobs.rows(job)[1].attempts, 2);
    ASSERT_TRUE(jobs.setJobState(job, JobState::Succeeded, 250, "4 upgraded"));
    EXPECT_FALSE(jobs.setJobState(job, JobState::Running, 260));
    const auto done = jobs.job(job);
    EXPECT_EQ(done->startedAt, std::optional<UnixTime>(110));
    EXPECT_EQ(done->finishedAt, std::optional<UnixTime>(250));
    EXPECT_EQ(done->detail, "4 upgraded");
    EXPECT_TRUE(jobs.recoverAfterStop(300).empty());
}

TEST_P(StoreJobsTest, JobIsKeptWithItsKindParametersAndRequester) {
    JobRepository& jobs = store().jobs();
    Schedule nightly;
    nightly.name = "nightly";
    nightly.intervalSeconds = 86400;
    nightly.createdBy = "alice";
    const std::int64_t schedule = store().schedules().addSchedule(nightly);
    NewJob backup;
    backup.kind = JobKind::Backup;
    backup.paramsJson = R"({"folder":"/srv/backups"})";
    backup.requestedBy = "scheduler";
    backup.scheduleId = schedule;
    backup.macs = {"aa:00:00:00:00:02", "aa:00:00:00:00:01"};
    const std::int64_t first = jobs.createJob(backup, 100);
    const std::int64_t second = jobs.createJob(rollout({"AA:00:00:00:00:03"}), 200);

    const auto stored = jobs.job(first);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->kind, JobKind::Backup);
    EXPECT_EQ(stored->paramsJson, R"({"folder":"/srv/backups"})");
    EXPECT_EQ(stored->requestedBy, "scheduler");
    EXPECT_EQ(stored->scheduleId, std::optional<std::int64_t>(schedule));
    EXPECT_EQ(stored->state, JobState::Queued);
    EXPECT_EQ(stored->createdAt, 100);
    EXPECT_FALSE(stored->startedAt.has_value());
    const auto rows = jobs.rows(first);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mac, "AA:00:00:00:00:02");  // the job's order, MACs in upper case
    EXPECT_EQ(rows[1].position, 1);
    EXPECT_EQ(rows[1].status, RowStatus::Pending);

    JobQuery all;
    const auto listed = jobs.jobs(all);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, second);  // newest first
    JobQuery ofSchedule;
    ofSchedule.scheduleId = schedule;
    EXPECT_EQ(jobs.jobs(ofSchedule).size(), 1u);
    JobQuery queued;
    queued.state = JobState::Queued;
    EXPECT_EQ(jobs.jobs(queued).size(), 2u);
    EXPECT_FALSE(jobs.job(second + 100).has_value());

    for (NewJob bad : {rollout({"AA:00:00:00:00:01", "aa:00:00:00:00:01"}), rollout({""}), [] {
                           NewJob j = rollout({"AA:00:00:00:00:01"});
                           j.paramsJson = "not json";
                           return j;
                       }()}) {
        try {
            jobs.createJob(bad, 300);
            ADD_FAILURE() << "a bad job was kept";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreErrorKind::Invalid) << error.what();
        }
    }
    EXPECT_EQ(jobs.jobs(all).size(), 2u);
    EXPECT_THROW(jobs.finishRow(first, "AA:00:00:00:00:01", RowStatus::Running, "", 300), StoreError);
}

NIMBREL_STORE_BACKENDS(StoreJobsTest);

}  // namespace
}  // namespace nimbrel::store
