#pragma once
// What a firmware rollout keeps from the first transfer to the last verdict: the plan (canaries
// first, devices already at the version left out), one upgrade session per phase, the reboot of
// the devices that took the file once their upgrade connections have closed, the countdown while
// they restart, each device's verdict from the search that follows, and the history lines.
// UpgradeRollout drives it on the connection loop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/history/UpgradeHistory.h"
#include "engine/jobs/JobStatus.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeSession.h"

namespace nimbrel {

class JobRunner;

class UpgradeSequence {
  public:
    using Clock = std::chrono::steady_clock;
    /// The countdown the desktop shows and the command line waits unless told otherwise.
    static constexpr std::chrono::seconds kRebootCountdown = UpgradeWaits{}.rebootWait;

    struct Options {
        /// The first this many devices of the list are the canaries...
        int canaryCount = 0;
        /// ...or these, when named.
        Devices canaryDevices;
        /// Devices whose firmware already equals this are left out.
        std::optional<std::string> skipVersion;
    };

    struct Plan {
        Devices canaries;
        Devices rest;
        /// Left out, with the reason shown.
        std::vector<std::pair<DevicePtr, std::string>> skipped;
    };

    struct Verdict {
        DevicePtr device;
        std::string ip;
        std::string mac;
        std::string versionBefore;
        /// The version the search after the reboot found; nothing when the device is not back.
        std::optional<std::string> versionAfter;
        bool changed() const { return versionAfter && *versionAfter != versionBefore; }
    };

    /// Canaries, the rest in list order, and the skipped. Canaries named that are not in
    /// `devices` are ignored; the face checks names before.
    static Plan plan(const Devices& devices, const Options& options);
    /// The rest of a plan in groups of ten, as the sessions start them.
    static std::vector<Devices> groups(const Devices& devices);
    /// Every canary came back running a version other than its old one.
    static bool canariesPassed(const std::vector<Verdict>& verdicts);

    UpgradeSequence(SearchManager& manager, FirmwareFile file, UpgradeWaits waits, UpgradePolicy policy = {});
    /// A reboot under way is let finish: closing the countdown skips the search, never a reboot.
    ~UpgradeSequence();
    UpgradeSequence(const UpgradeSequence&) = delete;
    UpgradeSequence& operator=(const UpgradeSequence&) = delete;

    /// A new phase: the session for `devices`, those in `skipped` left out with their reason.
    /// The previous phase's session stays readable through `phases()`.
    UpgradeSession& upgrade(Devices devices,
                            const std::vector<std::pair<DevicePtr, std::string>>& skipped = {},
                            const std::function<void()>& onChange = {});
    UpgradeSession* session() { return sessions_.empty() ? nullptr : sessions_.back().get(); }
    const std::vector<std::unique_ptr<UpgradeSession>>& phases() const { return sessions_; }
    /// The rows of every phase in order.
    std::vector<UpgradeSession::Row> rows();

    /// Starts the reboot of `devices`, whose upgrade connections have closed, so the reboot's own
    /// connection is the one judged (a close still queued would drop the reboot's command); the
    /// countdown runs from `now`.
    void reboot(Devices devices, Clock::time_point now = Clock::now());
    const Devices& rebooted() const { return rebooted_; }
    bool rebootFinished() const;
    /// Blocks until every reboot is sent or failed, or `stop`.
    bool waitReboot(const std::stop_token& stop = {});
    /// Each rebooted device's job status, in the order of `rebooted()`.
    std::vector<JobStatus> rebootStatuses() const;
    /// When the countdown ends and the search may begin.
    Clock::time_point searchAt() const { return searchAt_; }
    int secondsLeft(Clock::time_point now = Clock::now()) const;

    /// The rebooted devices as the search after the countdown found them.
    std::vector<Verdict> verdicts() const;

    const FirmwareFile& file() const { return file_; }
    /// Whose device changes a face follows while the phases run.
    SearchManager& manager() { return manager_; }
    /// Where the faces record the changes made (the audit trail).
    EventLog& eventLog() { return manager_.eventLog(); }
    /// The file's MD5 for the history, read once.
    const std::string& fileMd5();
    /// The history lines of the last phase, with the versions `verdicts` found.
    std::vector<UpgradeRecord> records(const std::vector<Verdict>& verdicts = {});

  private:
    SearchManager& manager_;
    const FirmwareFile file_;
    const UpgradeWaits waits_;
    const UpgradePolicy policy_;
    std::vector<std::unique_ptr<UpgradeSession>> sessions_;
    Devices rebooted_;
    std::vector<std::string> versionsBefore_;  // of `rebooted_`
    std::unique_ptr<JobRunner> reboot_;
    Clock::time_point searchAt_{};
    std::optional<std::string> md5_;
};

}  // namespace nimbrel
