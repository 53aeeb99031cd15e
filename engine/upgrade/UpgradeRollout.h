#pragma once
// A whole firmware rollout as one job on the connection loop, the same for every face: the canary
// phase (upgrade, reboot, countdown, verify) and then the rest; the failure budget and the
// retries; the reboot of the devices that took the file, the countdown and the verify; the upgrade
// history and the audit lines, written once per phase. Loop timers clock it. Faces reach it
// through calls that post to the loop, and hear of it through an Observer of typed values, called
// on the loop's thread; each face turns them into its own texts. The search that verifies is the
// face's own (each face has its search driver): the job asks for it and waits for `searched`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeSequence.h"
#include "engine/upgrade/UpgradeSession.h"
#include "platform/EventLoop.h"

namespace nimbrel {

class UpgradeRollout {
  public:
    using Clock = std::chrono::steady_clock;
    /// The supervision round: size and progress queries go out every third.
    static constexpr std::chrono::milliseconds kRound{1000};
    /// How often a reboot under way is looked at.
    static constexpr std::chrono::milliseconds kRebootCheck{100};

    enum class Phase : std::uint8_t { Canaries, Rest };
    /// Which devices reboot once the last phase has ended (the canaries always do).
    enum class Reboot : std::uint8_t {
        None,
        Upgraded,  // every device that reached "OK"
        Chosen,    // those the face names through `rebootChosen`
    };
    enum class Outcome : std::uint8_t {
        Succeeded,       // every device upgraded (and rebooted and verified, when asked)
        Failed,          // some device did not
        CanariesFailed,  // a canary did not come back with a new version: the rest never started
        Interrupted,     // stopped by `interrupt`
        Cancelled,       // stopped by `cancel`
    };
    /// Why a report is made.
    enum class Cause : std::uint8_t {
        Begun,   // the phase's devices were just started
        Round,   // a supervision round ran
        Change,  // a device's upgrade changed between rounds
    };

    struct Options {
        UpgradeSequence::Options plan;
        UpgradePolicy policy;
        UpgradeWaits waits;
        Reboot reboot = Reboot::None;
        /// After the last phase's reboot, a search and each device's version (Reboot::Upgraded).
        bool verify = false;
        /// Where the history goes; no history and no audit lines without it.
        std::optional<std::filesystem::path> historyFolder;
    };

    /// One device of a phase, as values.
    struct Row {
        DevicePtr device;
        std::string model;  // the device's own texts, as the list showed them
        std::string ip;
        std::string mac;
        std::string versionBefore;
        UpgradeState state = UpgradeState::Initial;
        /// The state whose text a face shows: one without a text of its own keeps the last.
        UpgradeState shown = UpgradeState::Initial;
        std::int64_t bytesSent = 0;
        int progress = 0;
        int attempts = 0;
        std::optional<std::chrono::milliseconds> transferTime;
        /// Failed with attempts left that the failure budget did not let it use.
        bool retryWithheld = false;
    };

    struct Report {
        Phase phase = Phase::Rest;
        Cause cause = Cause::Round;
        std::vector<Row> rows;
        std::uint32_t fileSize = 0;
        bool active = false;  // a device is still upgrading
        int failures = 0;
    };

    /// Every call comes on the connection loop's thread, in the order of the rollout's steps.
    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void phaseStarted(Phase /*phase*/, std::size_t /*devices*/) {}
        virtual void rowsChanged(const Report& /*report*/) {}
        /// An interrupt: devices not writing end cancelled; `writing` go on to their verdict.
        virtual void cancelling(int /*writing*/) {}
        /// No device of the phase is upgrading any more; `report` is final unless a retry follows.
        virtual void upgradeEnded(const Report& /*report*/) {}
        /// Reboot::Chosen: the upgrade ended; the job waits for `rebootChosen`, `retryFailed`
        /// or `cancel`.
        virtual void rebootWanted(const Report& /*report*/) {}
        virtual void rebootStarted(const Devices& /*devices*/) {}
        /// Also after the job ended (a closed countdown): a reboot begun is let finish.
        virtual void rebootEnded(const Devices& /*devices*/, const std::vector<JobStatus>& /*statuses*/) {}
        /// Each second of the countdown, from the wait down to 0.
        virtual void countdown(int /*secondsLeft*/) {}
        /// The countdown ran out: the face searches, then calls `searched`.
        virtual void searchWanted() {}
        virtual void verified(const std::vector<UpgradeSequence::Verdict>& /*verdicts*/) {}
        /// The canaries' verdict; `rest` devices follow when they passed.
        virtual void canariesJudged(bool /*passed*/, std::size_t /*rest*/) {}
        virtual void historyNotWritten(const std::string& /*problem*/) {}
        virtual void finished(Outcome /*outcome*/) {}
    };

    /// The status text of a row, from the program's message table.
    static std::string statusText(const Row& row, std::uint32_t fileSize);
    /// The models of `devices` with their counts, when there is more than one model.
    static std::vector<std::pair<std::string, int>> mixedModels(const Devices& devices);

    /// The plan is made here, from the devices' versions now; nothing starts before `start`.
    /// `observer` outlives the rollout.
    UpgradeRollout(SearchManager& manager, FirmwareFile file, const Devices& devices, Options options,
                   Observer& observer);
    /// From a face's thread, or on the loop once no reboot is under way (the session's job): the
    /// job stops where it is (a device writing is left to write) and a reboot under way is let
    /// finish.
    ~UpgradeRollout();
    UpgradeRollout(const UpgradeRollout&) = delete;
    UpgradeRollout& operator=(const UpgradeRollout&) = delete;

    const UpgradeSequence::Plan& plan() const { return plan_; }
    const FirmwareFile& file() const { return sequence_->file(); }

    // From any thread; each posts to the loop.
    void start();
    /// First time: devices not writing end cancelled; again: every device. While rebooting or
    /// counting down: the job ends there, the reboots go on.
    void interrupt();
    /// The user's Cancel: every active device ends cancelled, or the countdown's search is
    /// skipped; the phase goes into the history. Returns when it has. Not on the loop.
    void cancel();
    /// Once the upgrade ended with failures (Reboot::Chosen): the failed devices start again and
    /// a round runs; returns when it has. Not on the loop.
    void retryFailed();
    /// Reboot::Chosen: reboots `devices`, then counts down and asks for the search. Devices of
    /// the last phase still active end cancelled first.
    void rebootChosen(Devices devices);
    /// The face's search after the countdown has ended; `found`: it ran to its end.
    void searched(bool found);
    /// A report with Cause::Change now; returns once the observer has had it. Not on the loop.
    void report();

  private:
    enum class Step : std::uint8_t {
        Idle,
        Upgrading,
        AwaitingReboot,
        Rebooting,
        CountingDown,
        Searching,
        Finished,
    };
    // What posted tasks and the upgrades' change hooks hold: the loop's flag that the rollout is
    // still there, and whether a report is already on its way.
    struct Life {
        bool alive = true;  // the loop's
        std::atomic<bool> reportPosted{false};
    };

    EventLoop& loop();
    Clock::time_point now();
    /// Runs `task` on the loop while the rollout lives.
    void onLoop(std::function<void()> task);
    TimerQueue::Id after(std::chrono::milliseconds delay, void (UpgradeRollout::*step)());
    void cancelTimer();

    // On the loop.
    void beginPhase(Phase phase, const Devices& devices,
                    const std::vector<std::pair<DevicePtr, std::string>>& skipped);
    void round();
    void onChange();
    void upgradeEnded();
    void reboot(Devices devices);
    void startReboot();
    TimerQueue::Id afterReboot();
    void checkReboot();
    void countdownTick();
    /// The phase's history is written: the next phase, or the end.
    void phaseDone();
    void record(const std::vector<UpgradeSequence::Verdict>& verdicts);
    void finish(Outcome outcome);
    Report makeReport(Cause cause);
    bool lastPhaseReboots() const { return phase_ == Phase::Canaries || options_.reboot != Reboot::None; }
    bool phaseVerifies() const { return phase_ == Phase::Canaries || options_.verify; }

    SearchManager& manager_;
    const Options options_;
    Observer& observer_;
    const UpgradeSequence::Plan plan_;
    const std::unique_ptr<UpgradeSequence> sequence_;
    const std::shared_ptr<Life> life_ = std::make_shared<Life>();

    // The loop's own.
    Step step_ = Step::Idle;
    Phase phase_ = Phase::Rest;
    UpgradeSession* session_ = nullptr;  // the phase's, owned by `sequence_`
    TimerQueue::Id timer_ = 0;           // the next round or countdown second
    TimerQueue::Id rebootTimer_ = 0;     // the next look at the reboot under way
    int interrupts_ = 0;
    bool recorded_ = false;  // the phase's history is written
    bool ok_ = true;         // every phase so far went well
    Devices rebooting_;
    Clock::time_point rebootFrom_{};
    bool rebootPending_ = false;  // asked for, its start queued behind the connections' closes
    std::vector<UpgradeSequence::Verdict> verdicts_;  // the phase's
};

}  // namespace nimbrel
