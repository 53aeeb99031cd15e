#include "engine/upgrade/UpgradeSequence.h"

#include <algorithm>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

UpgradeSequence::Plan UpgradeSequence::plan(const Devices& devices, const Options& options) {
    Plan plan;
    Devices candidates;
    for (const DevicePtr& device : devices) {
        const std::string version = device->identity().firmwareVersion;
        // Devices are left out before canaries are chosen. With five devices, the first already at
        // the version and a canary count of 2, the canaries are the second and third; a named
        // canary at that version is skipped too.
        if (options.skipVersion && version == *options.skipVersion) {
            plan.skipped.emplace_back(device, "already at " + version);
        } else {
            candidates.push_back(device);
        }
    }
    const auto named = [&](const DevicePtr& device) {
        return std::find(options.canaryDevices.begin(), options.canaryDevices.end(), device) !=
               options.canaryDevices.end();
    };
    for (const DevicePtr& device : candidates) {
        // Names replace the count altogether. Either way both lists keep the order of `devices`,
        // not that of the names.
        const bool canary = options.canaryDevices.empty()
                                ? static_cast<int>(plan.canaries.size()) < options.canaryCount
                                : named(device);
        (canary ? plan.canaries : plan.rest).push_back(device);
    }
    return plan;
}

// With ten to a group, 25 devices give groups of 10, 10 and 5; no devices give no groups.
std::vector<Devices> UpgradeSequence::groups(const Devices& devices) {
    std::vector<Devices> out;
    for (std::size_t i = 0; i < devices.size(); i += UpgradeSession::kMaxTransferring) {
        const auto end = std::min(devices.size(), i + UpgradeSession::kMaxTransferring);
        out.emplace_back(devices.begin() + static_cast<std::ptrdiff_t>(i),
                         devices.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

bool UpgradeSequence::canariesPassed(const std::vector<Verdict>& verdicts) {
    // `all_of` is true for an empty list, so no verdicts must be refused separately. A canary that
    // is not back has no new version and fails the phase.
    return !verdicts.empty() && std::all_of(verdicts.begin(), verdicts.end(),
                                            [](const Verdict& verdict) { return verdict.changed(); });
}

UpgradeSequence::UpgradeSequence(SearchManager& manager, FirmwareFile file, UpgradeWaits waits,
                                 UpgradePolicy policy)
    : manager_(manager), file_(std::move(file)), waits_(waits), policy_(policy) {}

UpgradeSequence::~UpgradeSequence() {
    waitReboot();
}

UpgradeSession& UpgradeSequence::upgrade(Devices devices,
                                         const std::vector<std::pair<DevicePtr, std::string>>& skipped,
                                         const std::function<void()>& onChange) {
    for (const auto& [device, why] : skipped) devices.push_back(device);
    auto session = std::make_unique<UpgradeSession>(&manager_, std::move(devices), file_, waits_, onChange);
    session->setPolicy(policy_);
    for (const auto& [device, why] : skipped) session->skip(device, why);
    sessions_.push_back(std::move(session));
    return *sessions_.back();
}

std::vector<UpgradeSession::Row> UpgradeSequence::rows() {
    std::vector<UpgradeSession::Row> out;
    for (const auto& session : sessions_) {
        auto rows = session->rows();
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return out;
}

void UpgradeSequence::reboot(Devices devices, Clock::time_point now) {
    waitReboot();  // a second phase's reboot follows the first's
    reboot_.reset();
    rebooted_ = std::move(devices);
    versionsBefore_.clear();
    for (const DevicePtr& device : rebooted_) {
        std::string before = device->identity().firmwareVersion;
        for (const auto& session : sessions_) {
            for (const UpgradeSession::Row& row : session->rows()) {
                if (row.device == device) before = row.versionBefore;
            }
        }
        versionsBefore_.push_back(std::move(before));
    }
    reboot_ = std::make_unique<JobRunner>(manager_, JobKind::Reboot, rebooted_);
    reboot_->start();
    searchAt_ = now + waits_.rebootWait;
}

bool UpgradeSequence::rebootFinished() const {
    return reboot_ == nullptr || reboot_->finished();
}

bool UpgradeSequence::waitReboot(const std::stop_token& stop) {
    return reboot_ == nullptr || reboot_->wait(stop);
}

std::vector<JobStatus> UpgradeSequence::rebootStatuses() const {
    return reboot_ != nullptr ? reboot_->statuses() : std::vector<JobStatus>{};
}

int UpgradeSequence::secondsLeft(Clock::time_point now) const {
    // Rounded up, so 29.2 seconds left show as 30 and 0 appears only once the time is reached.
    // Before any reboot `searchAt_` is the clock's zero point, and the clamp turns the negative
    // rest into 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(searchAt_ - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, waits_.rebootWait.count()));
}

std::vector<UpgradeSequence::Verdict> UpgradeSequence::verdicts() const {
    std::vector<Verdict> out;
    for (std::size_t i = 0; i < rebooted_.size(); ++i) {
        const DeviceIdentity id = rebooted_[i]->identity();
        Verdict verdict{rebooted_[i], id.ipAddress, id.macText, versionsBefore_[i], std::nullopt};
        // Found by MAC, so a device that took another address when it restarted is still matched.
        if (const DevicePtr back = manager_.findDevice(id.macText, SearchMode::Broadcast))
            verdict.versionAfter = back->identity().firmwareVersion;
        out.push_back(std::move(verdict));
    }
    return out;
}

const std::string& UpgradeSequence::fileMd5() {
    if (!md5_) md5_ = file_.md5Hex().value_or("");
    return *md5_;
}

std::vector<UpgradeRecord> UpgradeSequence::records(const std::vector<Verdict>& verdicts) {
    std::vector<UpgradeRecord> out;
    if (sessions_.empty()) return out;
    fileMd5();
    const std::string time = UpgradeHistory::now();
    for (const UpgradeSession::Row& row : sessions_.back()->rows()) {
        UpgradeRecord record{time,
                             row.mac,
                             row.ip,
                             row.model,
                             row.versionBefore,
                             std::nullopt,
                             file_.path.filename().string(),
                             file_.size,
                             *md5_,
                             row.attempts,
                             stateNumber(row.state),
                             row.status};
        for (const Verdict& verdict : verdicts) {
            if (verdict.device == row.device) record.versionAfter = verdict.versionAfter;
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace nimbrel
