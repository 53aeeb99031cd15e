#pragma once
// What the engine session reports to a face: small values that carry an enum status, never a
// display string (the face words them, through rowStatusText, jobStatusText, upgradeRowText and
// the like). Each crosses threads by copy. Text a device sent (a reason, a model name) travels as
// it came, for the face to show as text. Further kinds join the variant as structs of their own,
// and a job's summary as another alternative of JobSummary.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/DiscoveryFailure.h"
#include "engine/discovery/FleetWatch.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/DefaultLoginSweep.h"
#include "engine/jobs/JobStatus.h"
#include "engine/upgrade/UpgradeRollout.h"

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
enum class WaitEnd : std::uint8_t { Done, TimedOut, Cancelled };

struct WaitSummary {
    WaitEnd end = WaitEnd::Done;
    int ticks = 0;  // the ticks that passed before the end
};
/// Where one device of a multi-device job ended.
struct DeviceOutcome {
    std::string mac;
    std::string ip;  // where the job asked the device (a job may move it)
    JobStatus status = JobStatus::None;
    /// The device's own or its connection's words for a failure, shown as text; empty on success.
    std::string reason;
    /// The settings a refused configuration import named, as the device sent them.
    std::string conflicts;
};

/// A job of the job runner (web jobs, reboot, unlock, locate on or off), in the order of its devices.
struct DeviceJobSummary {
    JobKind kind = JobKind::None;
    std::vector<DeviceOutcome> devices;
    bool cancelled = false;  // the face cancelled it before every device was done
    std::size_t succeeded = 0;
};

/// Where one device of an IP assignment ended.
struct IpAssignOutcome {
    std::string mac;
    JobStatus status = JobStatus::None;
    bool ok = false;
    std::string oldAddress;
    std::string newAddress;  // "DHCP" for a change to DHCP; the old address when it failed
    /// The settings the device refused ("section|key") and its reason for each, as it sent them.
    std::vector<std::pair<std::string, std::string>> refused;
};

/// An IP assignment, in the order of its assignments.
struct IpAssignSummary {
    std::vector<IpAssignOutcome> devices;
    bool cancelled = false;
};

/// What a diagnostics request does on each device in turn.
enum class DiagnosticsAction : std::uint8_t { Status, DeleteResults, Cancel };

/// Where one device of a diagnostics request ended.
struct DiagnosticsOutcome {
    std::string mac;
    std::string ip;
    /// Status: "Running", "Idle" or why it failed; the others: how the step ended.
    JobStatus status = JobStatus::None;
    bool ok = false;
    int results = 0;  // the result files the device names (its last status answer)
    /// The device's own or its connection's words for a failure, shown as text.
    std::string reason;
};

struct DiagnosticsSummary {
    DiagnosticsAction action = DiagnosticsAction::Status;
    std::vector<DiagnosticsOutcome> devices;
    bool cancelled = false;
};

/// One device of a firmware rollout's phase, as values.
struct UpgradeRow {
    std::string mac;
    std::string ip;
    std::string model;  // the device's own texts
    std::string versionBefore;
    UpgradeState state = UpgradeState::Initial;
    /// The state a face words: one without words of its own keeps the last.
    UpgradeState shown = UpgradeState::Initial;
    std::int64_t bytesSent = 0;
    int percent = 0;
    int attempts = 0;
    std::optional<std::chrono::milliseconds> transferTime;
    bool retryWithheld = false;  // failed with attempts left that the failure budget withheld
};

/// The words of a row's shown state, from the program's message table ("already at" the version
/// for a device that was skipped).
std::string upgradeRowText(const UpgradeRow& row, std::uint32_t fileSize);

/// A firmware rollout's end: how it ended and its last phase's rows.
struct UpgradeSummary {
    UpgradeRollout::Outcome outcome = UpgradeRollout::Outcome::Failed;
    UpgradeRollout::Phase phase = UpgradeRollout::Phase::Rest;
    std::vector<UpgradeRow> rows;
    std::uint32_t fileSize = 0;
};

/// A change to what a device's certificate is trusted as.
struct CertificateSummary {
    bool ok = false;
    std::string error;  // why it was not saved
};

using JobSummary = std::variant<SweepSummary, DeviceJobSummary, IpAssignSummary, DiagnosticsSummary,
                                UpgradeSummary, CertificateSummary, WaitSummary>;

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
    /// A multi-device job's row: the device's words for its failure, shown as text.
    std::string reason{};
};

/// A row of a job's list that is new or whose status or detail changed.
struct JobRowChanged {
    JobId job = 0;
    std::string mac;
    RowStatus status = RowStatus::LoginInit;
    RowDetail detail;
    /// The row's status in a multi-device job; None in a sweep's, which says `status`.
    JobStatus jobStatus = JobStatus::None;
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

enum class CertificateOutcome : std::uint8_t {
    Refused,    // a web job met another certificate than the recorded one and stopped there
    Trusted,    // the administrator recorded the presented one in place of any other
    Forgotten,  // the record went: the next certificate is trusted at first use
};

/// What a device's web server is trusted as, or what it showed against that.
struct CertificateChanged {
    JobId job = 0;
    std::string mac;
    std::string ip;
    std::string oldFingerprint;  // recorded before; empty when none was
    std::string newFingerprint;  // presented; empty when it was not kept
    CertificateOutcome outcome = CertificateOutcome::Refused;
};

/// What a firmware rollout tells between its start and its end.
enum class UpgradeStep : std::uint8_t {
    PhaseStarted,       // `devices` of `phase` start
    Rows,               // the rows moved (a round, or a device's change between rounds)
    Cancelling,         // a first cancel: `writing` devices go on to their verdict, the rest end
    UpgradeEnded,       // no device of the phase upgrades any more: `rows` are final unless a retry follows
    RebootStarted,      // the devices that took the file reboot
    RebootEnded,        // `rebootStatuses`, by MAC
    Countdown,          // `secondsLeft` until the verifying search
    SearchWanted,       // the countdown ran out: the face searches, then calls upgradeSearched
    Verified,           // `verdicts`: each device's version after its reboot
    CanariesJudged,     // `passed`; `devices` of the rest follow when they did
    HistoryNotWritten,  // `problem` says why
};

/// A device's version after the rollout's reboot.
struct UpgradeVerdict {
    std::string mac;
    std::string ip;
    std::string versionBefore;
    std::optional<std::string> versionAfter;  // none: the device was not found again
    bool changed = false;
};

/// A device's reboot at the end of a rollout's phase.
struct UpgradeReboot {
    std::string mac;
    std::string ip;
    JobStatus status = JobStatus::None;
    bool operator==(const UpgradeReboot&) const = default;
};

struct UpgradeProgress {
    JobId job = 0;
    UpgradeStep step = UpgradeStep::Rows;
    UpgradeRollout::Phase phase = UpgradeRollout::Phase::Rest;
    UpgradeRollout::Cause cause = UpgradeRollout::Cause::Round;
    std::vector<UpgradeRow> rows;  // Rows, UpgradeEnded
    std::uint32_t fileSize = 0;
    bool active = false;  // a device still upgrades
    int failures = 0;
    std::size_t devices = 0;
    int writing = 0;
    int secondsLeft = 0;
    bool passed = false;
    std::vector<UpgradeReboot> rebootStatuses;
    std::vector<UpgradeVerdict> verdicts;
    std::string problem;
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
                 event::SearchProgress, event::SearchEnded, event::ListFull, event::CertificateChanged,
                 event::UpgradeProgress, event::DeviceAppeared, event::DeviceVanished,
                 event::DeviceFieldChanged, event::DuplicateIdentity, event::DeviceExpired,
                 event::WatchTableFull, event::WatchRound, event::WatchEnded, event::DeviceChanged,
                 event::DeviceGone, event::JobStatuses>;

}  // namespace nimbrel
