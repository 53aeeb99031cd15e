#pragma once
// What the engine session reports to a face: small values that carry an enum status, never a
// display string (the face words them, through rowStatusText and the like). Each crosses threads
// by copy. Further kinds (a rollout's steps, a web job's rows) join the variant as structs of
// their own, and a job's summary as another alternative of JobSummary.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/DefaultLoginSweep.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

/// A job of the session; never 0.
using JobId = std::uint64_t;

/// The status of one device's row in a job's list.
enum class RowStatus : std::uint8_t { LoginInit, LoginSuccess, LoginFail, GettingInfo };
/// "Login init", "Login success", "Login fail", "Getting info".
const char* rowStatusText(RowStatus status);
/// The row status of a sweep row's text; LoginInit for any other.
RowStatus rowStatusOf(const std::string& sweepText);

enum class SearchEndStatus : std::uint8_t { Finished, Cancelled };

struct SweepSummary {
    DefaultLoginSweep::CloseReason reason = DefaultLoginSweep::CloseReason::None;
    std::size_t loggedIn = 0;
    std::size_t failed = 0;
    std::size_t pending = 0;
};
enum class WaitEnd : std::uint8_t { Done, TimedOut, Cancelled };

struct WaitSummary {
    WaitEnd end = WaitEnd::Done;
    int ticks = 0;  // the ticks that passed before the end
};
using JobSummary = std::variant<SweepSummary, WaitSummary>;

/// What a face sees of a device record at one moment: its identity, login, information and
/// connection, by value.
struct DeviceSnapshot {
    DeviceIdentity identity;
    std::map<std::string, std::string> info;  // by list caption
    bool locked = true;
    LoginState login = LoginState::NotYet;
    ConnState connection = ConnState::None;
    bool operator==(const DeviceSnapshot&) const = default;
};

namespace event {

/// A device a search's registry gained since the last report.
struct DeviceFound {
    JobId job = 0;
    SearchMode registry = SearchMode::Broadcast;
    DeviceIdentity snapshot;
};

/// A record of a registry that entered it or whose snapshot changed since its last report: at
/// most one a device per look, which the loop takes once a turn.
struct DeviceChanged {
    SearchMode registry = SearchMode::Broadcast;  // SingleAddress: the targeted searches' registry
    std::string mac;
    DeviceSnapshot snapshot;
};

/// A record that left its registry.
struct DeviceGone {
    SearchMode registry = SearchMode::Broadcast;
    std::string mac;
    DeviceGoneReason reason = DeviceGoneReason::Cleared;
};

/// The statuses of a followed job's devices, in its order, whenever one of them moved.
struct JobStatuses {
    JobId job = 0;
    std::vector<JobStatus> statuses;
};

struct RowDetail {
    int number = 0;  // from 1, in registry order
    std::string modelName;
    std::string ipAddress;
    bool pending = false;
};

/// A row of a job's list that is new or whose status or detail changed.
struct JobRowChanged {
    JobId job = 0;
    std::string mac;
    RowStatus status = RowStatus::LoginInit;
    RowDetail detail;
};

/// A job's progress: its tick count against its limit and the bar's rule.
struct JobProgress {
    JobId job = 0;
    int percent = 0;
    int barPosition = 0;
    int ticks = 0;
    int tickLimit = 0;
    bool stopEnabled = false;
};

/// The last event of a job other than a search.
struct JobFinished {
    JobId job = 0;
    JobSummary summary;
};

struct SearchProgress {
    JobId job = 0;
    int position = 0;  // 0..100
    int request = 0;
    int requests = 0;
    std::size_t answered = 0;
    int retryCount = 0;
    int retryIntervalMs = 0;
    bool first = false;  // as the search starts, before its first tick
};

/// The last event of a search job.
struct SearchEnded {
    JobId job = 0;
    SearchEndStatus status = SearchEndStatus::Finished;
    std::size_t found = 0;
};

/// Answers were refused because the registry was full; `refused` counts them since the search
/// began.
struct ListFull {
    JobId job = 0;
    std::size_t listed = 0;
    std::uint64_t refused = 0;
};

}  // namespace event

using SessionEvent =
    std::variant<event::DeviceFound, event::JobRowChanged, event::JobProgress, event::JobFinished,
                 event::SearchProgress, event::SearchEnded, event::ListFull, event::DeviceChanged,
                 event::DeviceGone, event::JobStatuses>;

}  // namespace nimbrel
