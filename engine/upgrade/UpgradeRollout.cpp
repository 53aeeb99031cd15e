#include "engine/upgrade/UpgradeRollout.h"

#include <algorithm>
#include <map>

#include "engine/audit/AuditTrail.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/history/UpgradeHistory.h"

namespace nimbrel {

std::string UpgradeRollout::statusText(const Row& row, std::uint32_t fileSize) {
    if (row.shown == UpgradeState::Skipped) return "already at " + row.versionBefore;
    return UpgradeSession::statusText(row.shown, row.bytesSent, fileSize, row.progress)
        .value_or(std::string());
}

std::vector<std::pair<std::string, int>> UpgradeRollout::mixedModels(const Devices& devices) {
    std::map<std::string, int> models;
    for (const DevicePtr& device : devices) ++models[device->identity().modelName];
    if (models.size() < 2) return {};
    return {models.begin(), models.end()};
}

UpgradeRollout::UpgradeRollout(SearchManager& manager, FirmwareFile file, const Devices& devices,
                               Options options, Observer& observer)
    : manager_(manager),
      options_(std::move(options)),
      observer_(observer),
      plan_(UpgradeSequence::plan(devices, options_.plan)),
      sequence_(
          std::make_unique<UpgradeSequence>(manager, std::move(file), options_.waits, options_.policy)) {
    // Read here rather than on the loop, where a large file would hold up every connection.
    if (options_.historyFolder) sequence_->fileMd5();
}

UpgradeRollout::~UpgradeRollout() {
    manager_.connectionLoop().runAndWait([this] {
        life_->alive = false;
        cancelTimer();
        if (rebootTimer_ != 0) loop().cancel(rebootTimer_);
        // The upgrade connections' closes were queued before this: a reboot asked for goes out.
        startReboot();
    });
    // Closing a window or ending the program never leaves a device half rebooted.
    sequence_->waitReboot();
}

EventLoop& UpgradeRollout::loop() {
    return manager_.connectionLoop().loop();
}

UpgradeRollout::Clock::time_point UpgradeRollout::now() {
    // The loop's clock, so the rounds, time-outs, retry pauses and countdown share one time.
    return manager_.connectionLoop().loop().now();
}

void UpgradeRollout::onLoop(std::function<void()> task) {
    manager_.connectionLoop().post([life = life_, task = std::move(task)] {
        if (life->alive) task();
    });
}

TimerQueue::Id UpgradeRollout::after(std::chrono::milliseconds delay, void (UpgradeRollout::*step)()) {
    return loop().after(delay, [this, life = life_, step] {
        if (!life->alive) return;
        timer_ = 0;
        (this->*step)();
    });
}

void UpgradeRollout::cancelTimer() {
    if (timer_ != 0) loop().cancel(timer_);
    timer_ = 0;
}

void UpgradeRollout::start() {
    onLoop([this] {
        if (step_ != Step::Idle) return;
        if (!plan_.canaries.empty()) {
            beginPhase(Phase::Canaries, plan_.canaries, {});
        } else {
            beginPhase(Phase::Rest, plan_.rest, plan_.skipped);
        }
    });
}

void UpgradeRollout::beginPhase(Phase phase, const Devices& devices,
                                const std::vector<std::pair<DevicePtr, std::string>>& skipped) {
    phase_ = phase;
    recorded_ = false;
    verdicts_.clear();
    // Changes come from the answers and the transfers; one report at a time is on its way.
    auto changed = [life = life_, connections = &manager_.connectionLoop(), this] {
        if (life->reportPosted.exchange(true)) return;
        connections->post([life, this] {
            life->reportPosted = false;
            if (life->alive) onChange();
        });
    };
    session_ = &sequence_->upgrade(devices, skipped, changed);
    session_->setClock([this] { return now(); });
    step_ = Step::Upgrading;
    observer_.phaseStarted(phase, session_->devices().size());
    session_->begin();
    observer_.rowsChanged(makeReport(Cause::Begun));
    timer_ = after(kRound, &UpgradeRollout::round);
}

void UpgradeRollout::round() {
    if (step_ != Step::Upgrading) return;
    const bool active = session_->tick();
    observer_.rowsChanged(makeReport(Cause::Round));
    if (active) {
        timer_ = after(kRound, &UpgradeRollout::round);
    } else {
        upgradeEnded();
    }
}

void UpgradeRollout::onChange() {
    if (session_ == nullptr || step_ == Step::Finished) return;
    if (step_ == Step::Upgrading) session_->startTransfers();
    observer_.rowsChanged(makeReport(Cause::Change));
}

void UpgradeRollout::report() {
    manager_.connectionLoop().runAndWait([this] {
        if (life_->alive) onChange();
    });
}

void UpgradeRollout::upgradeEnded() {
    const Report report = makeReport(Cause::Round);
    if (interrupts_ > 0) {
        observer_.upgradeEnded(report);
        record({});
        finish(Outcome::Interrupted);
        return;
    }
    Devices upgraded;
    for (const Row& row : report.rows) {
        if (row.state == UpgradeState::Done) upgraded.push_back(row.device);
        ok_ = ok_ && (row.state == UpgradeState::Done || row.state == UpgradeState::Skipped);
    }
    observer_.upgradeEnded(report);
    if (phase_ == Phase::Rest && options_.reboot == Reboot::Chosen) {
        step_ = Step::AwaitingReboot;
        observer_.rebootWanted(report);
        return;
    }
    if (!lastPhaseReboots() || upgraded.empty()) {
        record({});
        phaseDone();
        return;
    }
    reboot(std::move(upgraded));
}

void UpgradeRollout::retryFailed() {
    manager_.connectionLoop().runAndWait([this] {
        if (!life_->alive || step_ != Step::AwaitingReboot || session_->anyActive()) return;
        if (session_->retryFailed() == 0) return;
        step_ = Step::Upgrading;
        round();
    });
}

void UpgradeRollout::rebootChosen(Devices devices) {
    onLoop([this, devices = std::move(devices)]() mutable {
        if (step_ == Step::Upgrading && phase_ == Phase::Rest) {
            // Chosen before every device ended (none was transferring or writing): those still
            // starting or awaiting their size check end cancelled.
            cancelTimer();
            session_->cancel();
            observer_.upgradeEnded(makeReport(Cause::Round));
        } else if (step_ != Step::AwaitingReboot) {
            return;
        }
        record({});
        reboot(std::move(devices));
    });
}

void UpgradeRollout::reboot(Devices devices) {
    step_ = Step::Rebooting;
    rebooting_ = std::move(devices);
    observer_.rebootStarted(rebooting_);
    // The closes are queued on the loop: the reboot starts on a later turn, once they have run.
    for (const DevicePtr& device : rebooting_) device->stopDeviceThread();
    rebootFrom_ = now();
    rebootPending_ = true;
    onLoop([this] { startReboot(); });
}

void UpgradeRollout::startReboot() {
    // Begun, a reboot is sent even when the job ended meanwhile.
    if (!rebootPending_) return;
    rebootPending_ = false;
    sequence_->reboot(rebooting_, rebootFrom_);
    if (life_->alive) rebootTimer_ = afterReboot();
}

TimerQueue::Id UpgradeRollout::afterReboot() {
    return loop().after(kRebootCheck, [this, life = life_] {
        if (!life->alive) return;
        rebootTimer_ = 0;
        checkReboot();
    });
}

void UpgradeRollout::checkReboot() {
    if (!sequence_->rebootFinished()) {
        rebootTimer_ = afterReboot();
        return;
    }
    // Finished: the job's thread has nothing left but to return, and the wait writes its audit.
    sequence_->waitReboot();
    const std::vector<JobStatus> statuses = sequence_->rebootStatuses();
    // Heard of even when the job ended meanwhile (a countdown closed): the reboot went on.
    observer_.rebootEnded(rebooting_, statuses);
    if (step_ != Step::Rebooting) return;
    for (const JobStatus status : statuses) ok_ = ok_ && status == JobStatus::Success;
    step_ = Step::CountingDown;
    countdownTick();
}

void UpgradeRollout::countdownTick() {
    const Clock::time_point at = now();
    const int left = sequence_->secondsLeft(at);
    observer_.countdown(left);
    if (left > 0) {
        // Until the shown second ends.
        const auto until = sequence_->searchAt() - std::chrono::seconds(left - 1);
        const auto delay =
            std::chrono::ceil<std::chrono::milliseconds>(until - at) + std::chrono::milliseconds(1);
        timer_ = after(std::max(delay, std::chrono::milliseconds(1)), &UpgradeRollout::countdownTick);
        return;
    }
    if (phaseVerifies() || options_.reboot == Reboot::Chosen) {
        step_ = Step::Searching;
        observer_.searchWanted();
        return;
    }
    record({});
    phaseDone();
}

void UpgradeRollout::searched(bool found) {
    onLoop([this, found] {
        if (step_ != Step::Searching) return;
        if (phaseVerifies()) {
            if (found) {
                verdicts_ = sequence_->verdicts();
                observer_.verified(verdicts_);
                for (const auto& verdict : verdicts_) ok_ = ok_ && verdict.changed();
            } else {
                ok_ = false;
            }
        }
        record(verdicts_);
        phaseDone();
    });
}

void UpgradeRollout::phaseDone() {
    if (phase_ != Phase::Canaries) {
        finish(ok_ ? Outcome::Succeeded : Outcome::Failed);
        return;
    }
    const bool passed = UpgradeSequence::canariesPassed(verdicts_);
    observer_.canariesJudged(passed, plan_.rest.size());
    if (!passed) {
        phase_ = Phase::Rest;
        recorded_ = false;
        session_ = &sequence_->upgrade(plan_.rest, plan_.skipped);
        session_->leaveOutAll();
        observer_.upgradeEnded(makeReport(Cause::Round));
        record({});
        finish(Outcome::CanariesFailed);
        return;
    }
    if (plan_.rest.empty() && plan_.skipped.empty()) {
        finish(ok_ ? Outcome::Succeeded : Outcome::Failed);
        return;
    }
    beginPhase(Phase::Rest, plan_.rest, plan_.skipped);
}

void UpgradeRollout::interrupt() {
    onLoop([this] {
        ++interrupts_;
        switch (step_) {
            case Step::Upgrading:
                if (interrupts_ == 1) {
                    observer_.cancelling(session_->cancelExceptWriting());
                } else {
                    session_->cancel();
                }
                break;  // the rounds go on until the devices writing have their verdict
            case Step::AwaitingReboot:
            case Step::Rebooting:
            case Step::CountingDown:
            case Step::Searching:
                cancelTimer();
                record({});
                finish(Outcome::Interrupted);
                break;
            case Step::Idle:
            case Step::Finished:
                break;
        }
    });
}

void UpgradeRollout::cancel() {
    manager_.connectionLoop().runAndWait([this] {
        if (!life_->alive) return;
        switch (step_) {
            case Step::Upgrading:
                cancelTimer();
                session_->cancel();
                observer_.upgradeEnded(makeReport(Cause::Round));
                [[fallthrough]];
            case Step::AwaitingReboot:
            case Step::Rebooting:
            case Step::CountingDown:
            case Step::Searching:
                cancelTimer();
                record({});
                finish(Outcome::Cancelled);
                break;
            case Step::Idle:
            case Step::Finished:
                break;
        }
    });
}

void UpgradeRollout::record(const std::vector<UpgradeSequence::Verdict>& verdicts) {
    if (recorded_ || session_ == nullptr) return;
    recorded_ = true;
    if (!options_.historyFolder) return;
    const std::vector<UpgradeRecord> records = sequence_->records(verdicts);
    recordUpgradeAudit(manager_.eventLog(), records);
    std::string problem;
    if (!UpgradeHistory(*options_.historyFolder).append(records, problem))
        observer_.historyNotWritten(problem);
}

void UpgradeRollout::finish(Outcome outcome) {
    step_ = Step::Finished;
    observer_.finished(outcome);
}

UpgradeRollout::Report UpgradeRollout::makeReport(Cause cause) {
    Report report;
    report.phase = phase_;
    report.cause = cause;
    report.fileSize = sequence_->file().size;
    if (session_ == nullptr) return report;
    for (UpgradeSession::Row& row : session_->rows()) {
        report.rows.push_back(Row{std::move(row.device), std::move(row.model), std::move(row.ip),
                                  std::move(row.mac), std::move(row.versionBefore), row.state, row.shown,
                                  row.bytesSent, row.progress, row.attempts, row.transferTime,
                                  row.retryWithheld});
    }
    report.active = session_->anyActive();
    report.failures = session_->failures();
    return report;
}

}  // namespace nimbrel
