#pragma once
// What the engine session reports to a face: small values that carry an enum status, never a
// display string (the face words them, through rowStatusText and the like). Each crosses threads
// by copy. Further kinds (a rollout's steps, a web job's rows) join the variant as structs of
// their own, and a job's summary as another alternative of JobSummary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/DiscoveryFailure.h"
#include "engine/discovery/FleetWatch.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/DefaultLoginSweep.h"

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

enum class WatchEndReason : std::uint8_t {
    RoundsDone,    // it ran the searches it was asked for
    Cancelled,     //
    SearchFailed,  // a search could not start, and the watch was to end then
};

struct SweepSummary {
    DefaultLoginSweep::CloseReason reason = DefaultLoginSweep::CloseReason::None;
    std::size_t loggedIn = 0;
    std::size_t failed = 0;
    std::size_t pending = 0;
};
using JobSummary = std::variant<SweepSummary>;

namespace event {

/// A device a search's registry gained since the last report.
struct DeviceFound {
    JobId job = 0;
    SearchMode registry = SearchMode::Broadcast;
    DeviceIdentity snapshot;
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

/// A watch's first sight of a device, or its return after it vanished and before it expired.
struct DeviceAppeared {
    JobId job = 0;
    DeviceIdentity snapshot;
    bool returned = false;
};

/// A watched device stopped answering.
struct DeviceVanished {
    JobId job = 0;
    std::string mac;
    VanishReason reason = VanishReason::MissedSearches;
    int missedSearches = 0;
    FleetEntry last;  // as it last answered
};

/// One field of a watched device's answer differs from the search before.
struct DeviceFieldChanged {
    JobId job = 0;
    std::string mac;
    FleetField field = FleetField::Address;
    std::string before;
    std::string after;
};

/// Devices answered with one MAC address from different addresses: the list holds one of them.
/// Reported when it begins and when the set of addresses changes.
struct DuplicateIdentity {
    JobId job = 0;
    std::string mac;
    std::vector<std::string> addresses;  // in the order they answered, the first few
    std::uint64_t moreAnswers = 0;       // answers from addresses beyond those
};

/// A watch forgot a device.
struct DeviceExpired {
    JobId job = 0;
    std::string mac;
    ExpiryReason reason = ExpiryReason::NotSeen;
    std::int64_t unseenSeconds = 0;  // since it last answered
    FleetEntry last;
};

/// The watch's table was full: devices new in this search are not watched.
struct WatchTableFull {
    JobId job = 0;
    int round = 0;
    std::size_t capacity = 0;
    std::size_t leftOut = 0;  // in this search
};

/// The last event of one search of a watch, after the device events of that search.
struct WatchRound {
    JobId job = 0;
    int round = 0;                                      // from 1
    DiscoveryFailure failure = DiscoveryFailure::None;  // the search did not run when not None
    int failureError = 0;                               // errno's value for a socket
    std::size_t found = 0;
    std::int64_t durationMs = 0;
    std::uint64_t malformed = 0;  // answers dropped as malformed in this search
    bool sharedAddress = false;   // two devices found share an IP address
    std::size_t watched = 0;      // devices in the watch's table, gone ones included
    /// Every device the search found, in registry order: what a store marks as seen in this round.
    std::vector<DeviceIdentity> seen{};
};

/// The last event of a watch.
struct WatchEnded {
    JobId job = 0;
    WatchEndReason reason = WatchEndReason::Cancelled;
    int rounds = 0;  // searches it reported (WatchRound)
};

}  // namespace event

using SessionEvent =
    std::variant<event::DeviceFound, event::JobRowChanged, event::JobProgress, event::JobFinished,
                 event::SearchProgress, event::SearchEnded, event::ListFull, event::DeviceAppeared,
                 event::DeviceVanished, event::DeviceFieldChanged, event::DuplicateIdentity,
                 event::DeviceExpired, event::WatchTableFull, event::WatchRound, event::WatchEnded>;

}  // namespace nimbrel
