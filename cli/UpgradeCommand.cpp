#include "cli/UpgradeCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/PasswordInput.h"
#include "cli/SearchCommand.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/history/UpgradeHistory.h"
#include "engine/jobs/JobStatus.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeSequence.h"
#include "engine/upgrade/UpgradeSession.h"
#include "engine/upgrade/UpgradeState.h"

namespace nimbrel::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Counts Ctrl-C presses while it lives, each one waking the waits on device changes at once.
class InterruptCounter {
  public:
    explicit InterruptCounter(ChangeSignal& wake)
        : watch_([this, &wake] {
              ++count_;
              wake.notify();
          }) {}
    int count() const { return count_; }

  private:
    std::atomic<int> count_{0};
    InterruptWatch watch_;
};

std::string humanSize(std::uint64_t bytes) {
    std::ostringstream out;
    out << bytes << " bytes";
    if (bytes >= 1024 * 1024) {
        out << " (" << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1024 * 1024)
            << " MiB)";
    } else if (bytes >= 1024) {
        out << " (" << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1024 << " KiB)";
    }
    return out.str();
}

std::string rate(double bytesPerSecond) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(0);
    if (bytesPerSecond >= 1024 * 1024) {
        out << std::setprecision(1) << bytesPerSecond / (1024 * 1024) << " MiB/s";
    } else {
        out << bytesPerSecond / 1024 << " KiB/s";
    }
    return out.str();
}

/// Live lines on a terminal, one line per state change elsewhere. Lines that stay (a file sent,
/// a retry) go above the live block on a terminal, so the final table does not erase them.
class ProgressView {
  public:
    ProgressView() : terminal_(::isatty(STDERR_FILENO) != 0) {}

    void show(const std::vector<UpgradeSession::Row>& rows) {
        const auto now = Clock::now();
        std::vector<std::string> lines;
        std::vector<std::string> kept;
        for (const UpgradeSession::Row& row : rows) {
            Speed& speed = speeds_[row.mac];
            const double seconds = std::chrono::duration<double>(now - speed.at).count();
            if (seconds >= 0.9 || speed.at == Clock::time_point{}) {
                if (speed.at != Clock::time_point{} && seconds > 0) {
                    speed.perSecond = static_cast<double>(row.bytesSent - speed.bytes) / seconds;
                }
                speed.bytes = row.bytesSent;
                speed.at = now;
            }
            std::string line = row.ip + "  " + row.mac + "  " + row.status;
            if (row.attempts > 1) line += "  (attempt " + std::to_string(row.attempts) + ")";
            if (row.state == UpgradeState::Transferring && speed.perSecond > 0) {
                line += "  " + rate(speed.perSecond);
            }
            if (row.transferTime && sentShown_.insert(row.mac + "#" + std::to_string(row.attempts)).second) {
                const double sent = std::max(0.001, std::chrono::duration<double>(*row.transferTime).count());
                std::ostringstream text;
                text << row.ip << "  " << row.mac << "  " << std::fixed << std::setprecision(2)
                     << "file sent in " << sent << " s, " << rate(static_cast<double>(row.bytesSent) / sent);
                kept.push_back(text.str());
            }
            if (terminal_) {
                lines.push_back(std::move(line));
            } else {
                // A line per change of state or attempt, and per step of the device's writing.
                std::string key = std::to_string(stateNumber(row.state)) + "#" + std::to_string(row.attempts);
                if (row.state == UpgradeState::Committing) key += row.status;
                if (auto& last = lastState_[row.mac]; last != key) {
                    last = std::move(key);
                    std::cerr << line << '\n';
                }
            }
        }
        if (!terminal_) {
            for (const auto& line : kept) std::cerr << line << '\n';
            return;
        }
        if (drawn_ > 0) std::cerr << "\r\033[" << drawn_ << "A";
        for (const auto& line : kept) std::cerr << "\r\033[K" << line << '\n';
        for (const auto& line : lines) std::cerr << "\r\033[K" << line << '\n';
        std::cerr << "\033[J";
        drawn_ = static_cast<int>(lines.size());
        std::cerr << std::flush;
    }

    /// Erases the live block; the cursor goes back to the start of its first line, whatever a
    /// terminal echoed after it (the "^C" of an interrupt).
    void clear() {
        if (!terminal_ || drawn_ == 0) return;
        std::cerr << "\r\033[" << drawn_ << "A\033[J" << std::flush;
        drawn_ = 0;
    }

  private:
    struct Speed {
        std::int64_t bytes = 0;
        Clock::time_point at{};
        double perSecond = 0;
    };
    bool terminal_;
    int drawn_ = 0;
    std::map<std::string, Speed> speeds_;
    std::map<std::string, std::string> lastState_;  // what was last written of each device
    std::set<std::string> sentShown_;
};

void printTable(const std::vector<UpgradeSession::Row>& rows) {
    std::cout << std::left << std::setw(4) << "No" << std::setw(16) << "Model" << std::setw(17) << "IP"
              << std::setw(19) << "MAC" << std::setw(10) << "Attempts"
              << "Status\n";
    int number = 1;
    for (const UpgradeSession::Row& row : rows) {
        std::cout << std::left << std::setw(4) << number++ << std::setw(16) << shownText(row.model)
                  << std::setw(17) << row.ip << std::setw(19) << row.mac << std::setw(10) << row.attempts
                  << row.status << '\n';
    }
}

/// Runs the upgrade to its end, a cancel included. Returns false when it was interrupted.
bool runUpgrade(SearchManager& manager, UpgradeSession& session) {
    InterruptCounter interrupt(manager.deviceChanges());
    ProgressView view;
    ChangeSignal::Subscription changes(manager.deviceChanges());
    session.begin();
    view.show(session.rows());
    bool cancelled = false;
    auto nextTick = Clock::now() + 1s;
    for (;;) {
        // Device changes (an accepted start above all) wake the loop between ticks.
        changes.wait(nextTick);
        if (interrupt.count() >= 2 && cancelled) {
            session.cancel();
        } else if (interrupt.count() >= 1 && !cancelled) {
            cancelled = true;
            const int writing = session.cancelExceptWriting();
            view.clear();
            std::cerr << "Cancelled.";
            if (writing > 0) {
                std::cerr << " Waiting for " << writing
                          << " device(s) writing their firmware; Ctrl-C again to stop waiting.";
            }
            std::cerr << '\n';
        }
        session.startTransfers();
        if (Clock::now() >= nextTick) {
            const bool active = session.tick();
            nextTick = Clock::now() + 1s;
            view.show(session.rows());
            if (!active) break;
        }
    }
    view.clear();
    return !cancelled;
}

/// Shows "Search devices after N seconds" until the sequence's countdown ends; false when
/// interrupted.
bool countDown(SearchManager& manager, const UpgradeSequence& sequence) {
    InterruptCounter interrupt(manager.deviceChanges());
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::string text(messageText(msg::kSearchAfterSeconds));
    const auto at = text.find("%s");
    const auto line = [&](int seconds) {
        std::string shown = text;
        if (at != std::string::npos) shown.replace(at, 2, std::to_string(seconds));
        return shown;
    };
    if (!terminal) std::cerr << line(sequence.secondsLeft()) << '\n';
    for (;;) {
        const int left = sequence.secondsLeft();
        if (terminal) std::cerr << "\r\033[K" << line(left) << std::flush;
        if (left == 0 || interrupt.count() > 0) break;
        // Until the shown second ends; Ctrl-C ends the wait at once.
        const auto until = sequence.searchAt() - std::chrono::seconds(left - 1);
        manager.deviceChanges().waitUntil([&interrupt] { return interrupt.count() > 0; },
                                          until + std::chrono::milliseconds(1));
    }
    if (terminal) std::cerr << "\r\033[K" << std::flush;
    return interrupt.count() == 0;
}

/// Who is named by `names` among `devices` (address or MAC, any case); the first name that is
/// not there in `missing`.
std::optional<Devices> pickDevices(const Devices& devices, const std::vector<std::string>& names,
                                   std::string& missing) {
    Devices picked;
    for (const std::string& name : names) {
        std::string wanted = name;
        std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        const auto it = std::find_if(devices.begin(), devices.end(), [&](const DevicePtr& device) {
            const DeviceIdentity id = device->identity();
            std::string mac = id.macText;
            std::transform(mac.begin(), mac.end(), mac.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            return id.ipAddress == name || mac == wanted;
        });
        if (it == devices.end()) {
            missing = name;
            return std::nullopt;
        }
        if (std::find(picked.begin(), picked.end(), *it) == picked.end()) picked.push_back(*it);
    }
    return picked;
}

void printDevice(const DevicePtr& device, const std::string& indent = "  ") {
    const DeviceIdentity id = device->identity();
    std::cout << indent << id.ipAddress << "  " << id.macText << "  " << shownText(id.modelName)
              << "  firmware " << shownText(id.firmwareVersion) << '\n';
}

void printPlan(const UpgradeSequence::Plan& plan) {
    std::cout << "Dry run: nothing is sent to any device.\n";
    if (!plan.canaries.empty()) {
        std::cout << "Canaries (" << plan.canaries.size() << "), upgraded, rebooted and verified first:\n";
        for (const DevicePtr& device : plan.canaries) printDevice(device);
    }
    const auto groups = UpgradeSequence::groups(plan.rest);
    std::cout << (plan.canaries.empty() ? "" : "Then, when every canary came back with a new version, ")
              << plan.rest.size() << " device(s) in this order, at most " << UpgradeSession::kMaxTransferring
              << " at a time:\n";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::cout << "  Group " << g + 1 << ":\n";
        for (const DevicePtr& device : groups[g]) printDevice(device, "    ");
    }
    if (!plan.skipped.empty()) {
        std::cout << "Skipped (" << plan.skipped.size() << "):\n";
        for (const auto& [device, why] : plan.skipped) {
            const DeviceIdentity id = device->identity();
            std::cout << "  " << id.ipAddress << "  " << id.macText << "  " << why << '\n';
        }
    }
}

/// The models of `devices` when there is more than one, as "ZR-5000 (2), ZR-7000 (1)".
std::optional<std::string> mixedModels(const Devices& devices) {
    std::map<std::string, int> models;
    for (const DevicePtr& device : devices) ++models[device->identity().modelName];
    if (models.size() < 2) return std::nullopt;
    std::string text;
    for (const auto& [model, count] : models)
        text += (text.empty() ? "" : ", ") + model + " (" + std::to_string(count) + ")";
    return text;
}

struct PhaseResult {
    bool interrupted = false;
    bool ok = true;
    std::vector<UpgradeSequence::Verdict> verdicts;
};

/// One phase: the upgrade of `devices`, then (when asked) their reboot, the countdown and the
/// search that verifies.
PhaseResult runPhase(Context& context, UpgradeSequence& sequence, const Devices& devices,
                     const std::vector<std::pair<DevicePtr, std::string>>& skipped, bool reboot,
                     bool verify) {
    SearchManager& manager = *context.manager;
    PhaseResult result;
    UpgradeSession& session = sequence.upgrade(devices, skipped);
    const bool completed = runUpgrade(manager, session);
    const auto rows = session.rows();
    printTable(rows);
    if (!completed) {
        result.interrupted = true;
        result.ok = false;
        return result;
    }
    Devices upgraded;
    for (const auto& row : rows) {
        if (row.state == UpgradeState::Done) upgraded.push_back(row.device);
        result.ok = result.ok && (row.state == UpgradeState::Done || row.state == UpgradeState::Skipped);
    }
    if (!reboot || upgraded.empty()) return result;

    std::cout << "Rebooting " << upgraded.size() << " device(s):\n";
    sequence.reboot(upgraded);
    sequence.waitReboot();
    const auto statuses = sequence.rebootStatuses();
    for (std::size_t i = 0; i < upgraded.size(); ++i) {
        const DeviceIdentity id = upgraded[i]->identity();
        std::cout << id.ipAddress << "  " << id.macText << "  " << jobStatusText(statuses[i]) << '\n';
        result.ok = result.ok && statuses[i] == JobStatus::Success;
    }
    std::cout << std::flush;
    if (!countDown(manager, sequence)) {
        result.interrupted = true;
        result.ok = false;
        return result;
    }
    if (!verify) return result;

    if (!searchForDevices(context)) {
        result.ok = false;
        return result;
    }
    result.verdicts = sequence.verdicts();
    std::cout << "After the reboot:\n";
    for (const UpgradeSequence::Verdict& verdict : result.verdicts) {
        std::cout << verdict.ip << "  " << verdict.mac << "  ";
        if (!verdict.versionAfter) {
            std::cout << "not back\n";
        } else if (!verdict.changed()) {
            std::cout << "back, version " << *verdict.versionAfter << ": version unchanged\n";
        } else {
            std::cout << "back, version " << *verdict.versionAfter << '\n';
        }
        result.ok = result.ok && verdict.changed();
    }
    return result;
}

/// One history line per device of the sequence's last phase.
void recordPhase(Context& context, UpgradeSequence& sequence,
                 const std::vector<UpgradeSequence::Verdict>& verdicts) {
    std::string problem;
    const std::vector<UpgradeRecord> records = sequence.records(verdicts);
    recordUpgradeAudit(context.manager->eventLog(), records);
    if (!UpgradeHistory(context.dataFolder).append(records, problem))
        std::cerr << "upgrade: the history was not written: " << problem << '\n';
}

}  // namespace

void addUpgradeCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<UpgradeOptions>();
    CLI::App* command =
        parent.add_subcommand("upgrade", "Loads a firmware file into the devices, at most 10 at a time.");
    CLI::App* history = command->add_subcommand("history", "Shows the upgrades made so far, newest first.");
    command->require_subcommand(0, 1);  // runs alone as well
    auto historyOptions = std::make_shared<UpgradeHistoryOptions>();
    history
        ->add_option("DEVICE", historyOptions->device, "only this device (an IPv4 address or a MAC address)")
        ->check(deviceAddress());
    history->add_flag("--json", historyOptions->json, "one JSON object per line");
    history->callback([&selection, historyOptions] {
        selection = Chosen{Access::SearchOnly, [historyOptions](Context& context) {
                               return runUpgradeHistoryCommand(context, *historyOptions);
                           }};
    });
    command->callback([&selection, options, history] {
        if (history->parsed()) return;  // `upgrade history` chose already
        if (options->file.empty()) refuse("needs the firmware FILE");
        if (options->targets.empty() && !options->all) refuse("needs devices (IP or MAC addresses) or --all");
        selection = Chosen{Access::Management,
                           [options](Context& context) { return runUpgradeCommand(context, *options); }};
    });
    command->add_option("FILE", options->file, "the firmware file");
    CLI::Option* devices = command->add_option("DEVICE", options->targets, "an IPv4 address or a MAC address")
                               ->check(deviceAddress());
    CLI::Option* all =
        command->add_flag("--all", options->all, "every device a search finds, in the order of the list")
            ->excludes(devices);
    addPartialOption(*command, options->partial);
    command->get_option("--partial")->excludes(all);
    command->add_flag("--reboot", options->reboot,
                      "reboots the devices that reached \"OK\" and waits before searching (45 s)");
    command
        ->add_option("--reboot-wait", options->rebootWait,
                     "seconds rebooted devices get before the search that verifies them (default 45)")
        ->type_name("SECONDS")
        ->check(numberIn(1, 3600));
    command->add_flag("--verify", options->verify,
                      "reboots, then searches and shows each device's firmware version");
    CLI::Option* canary =
        command
            ->add_option(
                "--canary", options->canary,
                "upgrades, reboots and verifies the first N devices of the list first; the rest only "
                "when every one came back with a new version")
            ->type_name("N")
            ->check(numberIn(1, 1000));
    command
        ->add_option("--canary-device", options->canaryDevices,
                     "a canary named by address or MAC (repeatable), instead of the first N")
        ->type_name("DEVICE")
        ->check(deviceAddress())
        ->excludes(canary);
    command
        ->add_option("--max-failures", options->maxFailures,
                     "once K devices failed, starts no further device; the rest are \"Not started\"")
        ->type_name("K")
        ->check(numberIn(1, 100000));
    command
        ->add_option("--retries", options->retries,
                     "tries a device whose transfer was cut, lost or timed out again, up to R times (0 to 5; "
                     "default 1); a refusal is never retried")
        ->type_name("R")
        ->check(numberIn(0, 5));
    command
        ->add_option("--skip-version", options->skipVersion,
                     "leaves out devices whose firmware already is VERSION (\"already at VERSION\")")
        ->type_name("VERSION");
    command->add_flag("--dry-run", options->dryRun, "prints the plan and sends nothing");
    command->add_flag("--yes", options->yes, "upgrades without asking for confirmation");
    addRetryOptions(*command, options->retry);
}

int runUpgradeCommand(Context& context, const UpgradeOptions& options) {
    UpgradeOptions upgrade = options;
    upgrade.reboot = upgrade.reboot || upgrade.verify;
    const UpgradeOptions* request = &upgrade;
    std::string problem;
    const auto file = FirmwareFile::check(request->file, problem);
    if (!file) {
        std::cerr << "upgrade: " << problem << '\n';
        return kExitFailed;
    }
    const auto md5 = file->md5Hex();
    if (!md5) {
        std::cerr << "upgrade: " << file->path.string() << ": cannot be read\n";
        return kExitFailed;
    }

    SearchManager& manager = *context.manager;
    applyRetryOptions(context, request->retry);
    std::optional<Devices> devices;
    bool skipped = false;
    if (request->all) {
        if (!searchForDevices(context)) return searchInterrupted() ? kExitInterrupted : kExitFailed;
        devices = manager.devices(SearchMode::Broadcast);
        if (devices->empty()) {
            std::cerr << "upgrade: no device found\n";
            return kExitFailed;
        }
    } else {
        FoundTargets found = findTargets(context, request->targets, request->partial);
        if (!found) return found.failure;
        devices = std::move(found.devices);
        skipped = !found.missing.empty();
    }
    if (const auto refusal = UpgradeSession::refuseDuplicateAddresses(*devices)) {
        std::cerr << *refusal << '\n';
        return kExitFailed;
    }
    UpgradeSequence::Options planOptions;
    planOptions.canaryCount = request->canary;
    planOptions.skipVersion = request->skipVersion;
    if (!request->canaryDevices.empty()) {
        std::string missing;
        const auto canaries = pickDevices(*devices, request->canaryDevices, missing);
        if (!canaries) {
            std::cerr << "upgrade: canary " << missing << " is not among the devices to upgrade\n";
            return kExitFailed;
        }
        planOptions.canaryDevices = *canaries;
    }
    const UpgradeSequence::Plan plan = UpgradeSequence::plan(*devices, planOptions);

    std::cout << "Firmware file: " << file->path.string() << '\n'
              << "Size: " << humanSize(file->size) << '\n'
              << "MD5: " << *md5 << '\n'
              << "Devices (" << devices->size() << "):\n";
    for (const DevicePtr& device : *devices) printDevice(device);
    const auto mixed = mixedModels(*devices);
    if (mixed) std::cout << "Note: the devices are of different models: " << *mixed << ".\n";
    std::cout << std::flush;
    if (request->dryRun) {
        printPlan(plan);
        return skipped ? kExitFailed : kExitOk;
    }
    const std::size_t going = plan.canaries.size() + plan.rest.size();
    std::string question = "Upgrade " + std::to_string(going) + " device(s) with this file";
    if (mixed) question += ", though they are of different models";
    if (!request->yes && !confirmOnTerminal(question + "?")) {
        std::cerr << "upgrade: not confirmed; nothing was done (give --yes to skip the question)\n";
        return kExitFailed;
    }

    const UpgradeWaits waits{std::chrono::seconds(context.settings.connectTimeout),
                             std::chrono::seconds(context.settings.upgradeTimeout),
                             std::chrono::seconds(request->rebootWait)};
    UpgradePolicy policy;
    policy.retries = request->retries;
    policy.maxFailures = request->maxFailures;
    UpgradeSequence sequence(manager, *file, waits, policy);

    bool ok = true;
    if (!plan.canaries.empty()) {
        std::cout << "Canaries (" << plan.canaries.size() << "):\n" << std::flush;
        const PhaseResult canaries = runPhase(context, sequence, plan.canaries, {}, true, true);
        recordPhase(context, sequence, canaries.verdicts);
        if (canaries.interrupted) return kExitInterrupted;
        if (!UpgradeSequence::canariesPassed(canaries.verdicts)) {
            std::cout << "The canaries did not all come back with a new version; the rest are not started.\n";
            UpgradeSession& rest = sequence.upgrade(plan.rest, plan.skipped);
            rest.leaveOutAll();
            printTable(rest.rows());
            recordPhase(context, sequence, {});
            return kExitFailed;
        }
        ok = canaries.ok;
        std::cout << "Every canary came back with a new version; the rest (" << plan.rest.size() << "):\n";
    }
    // A device named but not found is not a success.
    ok = ok && !skipped;
    if (plan.rest.empty() && plan.skipped.empty()) return ok ? kExitOk : kExitFailed;
    const PhaseResult rest =
        runPhase(context, sequence, plan.rest, plan.skipped, request->reboot, request->verify);
    recordPhase(context, sequence, rest.verdicts);
    if (rest.interrupted) return kExitInterrupted;
    return ok && rest.ok ? kExitOk : kExitFailed;
}

int runUpgradeHistoryCommand(Context& context, const UpgradeHistoryOptions& options) {
    const auto records = UpgradeHistory(context.dataFolder).read(options.device);
    if (options.json) {
        for (const UpgradeRecord& record : records) std::cout << record.toJsonLine() << '\n';
        return kExitOk;
    }
    if (records.empty()) {
        std::cout << "No upgrade recorded" << (options.device ? " for " + *options.device : std::string())
                  << ".\n";
        return kExitOk;
    }
    std::cout << std::left << std::setw(22) << "Time" << std::setw(19) << "MAC" << std::setw(17) << "IP"
              << std::setw(12) << "Before" << std::setw(12) << "After" << std::setw(10) << "Attempts"
              << "Status  File\n";
    for (const UpgradeRecord& r : records) {
        std::cout << std::left << std::setw(22) << r.time << std::setw(19) << r.mac << std::setw(17) << r.ip
                  << std::setw(12) << r.versionBefore << std::setw(12) << r.versionAfter.value_or("-")
                  << std::setw(10) << r.attempts << r.stateText << "  " << r.fileName << " (" << r.fileSize
                  << " bytes, MD5 " << r.fileMd5 << ")\n";
    }
    return kExitOk;
}

}  // namespace nimbrel::cli
