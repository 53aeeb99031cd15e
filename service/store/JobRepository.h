#pragma once
// Jobs and their per-device rows, kept so that a service stopped at any moment (kill -9 included)
// knows on restart which devices are done, which are still to do and which were under way. A row is
// claimed (pending to running) in its own committed write before its device's work starts, and
// only a pending row can be claimed: a device is never worked on twice for one job, and a device
// that was under way when the service died is found as interrupted, for the job to check before it
// tries again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

enum class JobKind : std::uint8_t {
    Export,
    Import,
    Backup,
    Restore,
    Reboot,
    Locate,
    AssignIp,
    Rollout,
    Diagnostics,
    SyncTime,
    Trust,
};
/// "export", "import", "backup", "restore", "reboot", "locate", "assign-ip", "rollout",
/// "diagnostics", "sync-time", "trust".
const char* jobKindText(JobKind kind);
std::optional<JobKind> jobKindOf(std::string_view text);

enum class JobState : std::uint8_t { Queued, Running, Paused, Succeeded, Failed, Cancelled, Interrupted };
const char* jobStateText(JobState state);
std::optional<JobState> jobStateOf(std::string_view text);
bool isFinal(JobState state);

enum class RowStatus : std::uint8_t { Pending, Running, Succeeded, Failed, Skipped, Cancelled, Interrupted };
const char* rowStatusText(RowStatus status);
std::optional<RowStatus> rowStatusOf(std::string_view text);
bool isFinal(RowStatus status);

struct NewJob {
    JobKind kind = JobKind::Backup;
    std::string paramsJson = "{}";  // the kind's parameters, a JSON object
    std::string requestedBy;        // the user's name
    std::optional<std::int64_t> scheduleId;
    std::vector<std::string> macs;  // the job's devices, in order; each once
};

struct StoredJob {
    std::int64_t id = 0;
    JobKind kind = JobKind::Backup;
    std::string paramsJson;
    JobState state = JobState::Queued;
    std::string requestedBy;
    std::optional<std::int64_t> scheduleId;
    UnixTime createdAt = 0;
    std::optional<UnixTime> startedAt;
    std::optional<UnixTime> finishedAt;
    std::string detail;
};

struct StoredJobRow {
    std::int64_t jobId = 0;
    int position = 0;  // from 0, in the job's order
    std::string mac;
    RowStatus status = RowStatus::Pending;
    int attempts = 0;  // claims so far
    std::string detail;
    UnixTime updatedAt = 0;
};

struct JobQuery {
    std::optional<JobState> state;
    std::optional<std::int64_t> scheduleId;
    std::size_t limit = 100;  // newest first; 0 for no limit
    std::size_t offset = 0;
};

class JobRepository {
  public:
    virtual ~JobRepository() = default;

    /// The job, queued, with a pending row per device, in one transaction.
    virtual std::int64_t createJob(const NewJob& job, UnixTime at) = 0;
    /// Running sets the start time the first time; a final state sets the finish time. False when
    /// there is no such job or it already ended.
    virtual bool setJobState(std::int64_t job, JobState state, UnixTime at,
                             const std::string& detail = {}) = 0;

    /// Pending to running, one more attempt; false when the row is not pending (someone claimed it,
    /// or it is done): then the device must not be worked on.
    virtual bool claimRow(std::int64_t job, const std::string& mac, UnixTime at) = 0;
    /// Running to `status` (a final one, or Pending to try again later). False when the row was not
    /// running.
    virtual bool finishRow(std::int64_t job, const std::string& mac, RowStatus status,
                           const std::string& detail, UnixTime at) = 0;
    /// An interrupted row the job has checked: back to pending to be claimed again, or to a final
    /// status. False when the row was not interrupted.
    virtual bool settleInterruptedRow(std::int64_t job, const std::string& mac, RowStatus status,
                                      const std::string& detail, UnixTime at) = 0;

    /// At start-up, before any job runs: every running job and every running row becomes
    /// interrupted. The ids of the jobs to resume (every job not ended: queued, paused or
    /// interrupted), oldest first.
    virtual std::vector<std::int64_t> recoverAfterStop(UnixTime at) = 0;

    virtual std::optional<StoredJob> job(std::int64_t id) const = 0;
    virtual std::vector<StoredJob> jobs(const JobQuery& query) const = 0;
    /// In the job's order.
    virtual std::vector<StoredJobRow> rows(std::int64_t job) const = 0;
};

}  // namespace nimbrel::store
