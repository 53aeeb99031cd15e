#include "cli/UpgradeCommand.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/PasswordInput.h"
#include "cli/SearchCommand.h"
#include "engine/Messages.h"
#include "engine/ShownText.h"
#include "engine/device/ZrnDevice.h"
#include "engine/history/UpgradeHistory.h"
#include "engine/jobs/JobStatus.h"
#include "engine/session/SessionHandle.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "engine/upgrade/UpgradeSequence.h"
#include "engine/upgrade/UpgradeSession.h"
#include "engine/upgrade/UpgradeState.h"
#include "platform/WakeFd.h"

namespace nimbrel::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Adds a rounded figure from 1024 bytes upwards: 512 gives "512 bytes", 1536 gives "1536 bytes
// (1.5 KiB)" and 5242880 gives "5242880 bytes (5.0 MiB)".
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

// Whole KiB below one MiB per second, one decimal from there on: 512000 gives "500 KiB/s" and
// 1572864 gives "1.5 MiB/s".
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

    void show(const event::UpgradeProgress& report) {
        const auto now = Clock::now();
        std::vector<std::string> lines;
        std::vector<std::string> kept;
        for (const UpgradeRow& row : report.rows) {
            Speed& speed = speeds_[row.mac];
            const double seconds = std::chrono::duration<double>(now - speed.at).count();
            if (seconds >= 0.9 || speed.at == Clock::time_point{}) {
                if (speed.at != Clock::time_point{} && seconds > 0) {
                    speed.perSecond = static_cast<double>(row.bytesSent - speed.bytes) / seconds;
                }
                speed.bytes = row.bytesSent;
                speed.at = now;
            }
            const std::string status = shownText(upgradeRowText(row, report.fileSize));
            std::string line = row.ip + "  " + row.mac + "  " + status;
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
                if (row.state == UpgradeState::Committing) key += status;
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
    // The last sample of one device. A default-constructed time in "at" marks that no sample has
    // been taken yet.
    struct Speed {
        std::int64_t bytes = 0;
        Clock::time_point at{};
        double perSecond = 0;
    };
    bool terminal_;
    int drawn_ = 0;
    std::map<std::string, Speed> speeds_;
    std::map<std::string, std::string> lastState_;  // what was last written of each device
    // Holds MAC address and attempt number joined by "#", so a second attempt at the same device
    // can be announced again.
    std::set<std::string> sentShown_;
};

void printTable(const event::UpgradeProgress& report) {
    std::cout << std::left << std::setw(4) << "No" << std::setw(16) << "Model" << std::setw(17) << "IP"
              << std::setw(19) << "MAC" << std::setw(10) << "Attempts"
              << "Status\n";
    int number = 1;
    for (const UpgradeRow& row : report.rows) {
        std::cout << std::left << std::setw(4) << number++ << std::setw(16) << shownText(row.model)
                  << std::setw(17) << row.ip << std::setw(19) << row.mac << std::setw(10) << row.attempts
                  << shownText(upgradeRowText(row, report.fileSize)) << '\n';
    }
}

/// What the rollout reports through the session's events, printed on the command's thread in the
/// order it came.
class RolloutView {
  public:
    explicit RolloutView(int maxFailures)
        : maxFailures_(maxFailures), terminal_(::isatty(STDERR_FILENO) != 0) {}

    /// Prints one step; true when it asks for the verifying search.
    bool show(const event::UpgradeProgress& p) {
        using Step = event::UpgradeStep;
        switch (p.step) {
            case Step::PhaseStarted:
                if (p.phase == UpgradeRollout::Phase::Canaries)
                    std::cout << "Canaries (" << p.devices << "):\n" << std::flush;
                break;
            case Step::Rows:
                // The lines follow the rounds, as the table follows the phase.
                if (p.cause != UpgradeRollout::Cause::Change) progress_.show(p);
                break;
            case Step::Cancelling:
                progress_.clear();
                std::cerr << "Cancelled.";
                if (p.writing > 0) {
                    std::cerr << " Waiting for " << p.writing
                              << " device(s) writing their firmware; Ctrl-C again to stop waiting.";
                }
                std::cerr << '\n';
                break;
            case Step::UpgradeEnded:
                progress_.clear();
                printTable(p);
                for (const UpgradeRow& row : p.rows) {
                    if (!row.retryWithheld) continue;
                    std::cout << row.ip << "  " << row.mac << "  not tried again: " << p.failures
                              << " device(s) failed, the failure budget (--max-failures " << maxFailures_
                              << ") is spent\n";
                }
                break;
            case Step::RebootStarted:
                std::cout << "Rebooting " << p.devices << " device(s):\n";
                break;
            case Step::RebootEnded:
                for (const event::UpgradeReboot& r : p.rebootStatuses)
                    std::cout << r.ip << "  " << r.mac << "  " << jobStatusText(r.status) << '\n';
                std::cout << std::flush;
                break;
            case Step::Countdown: {
                std::string shown(messageText(msg::kSearchAfterSeconds));
                if (const auto at = shown.find("%s"); at != std::string::npos)
                    shown.replace(at, 2, std::to_string(p.secondsLeft));
                if (terminal_) {
                    std::cerr << "\r\033[K" << shown << std::flush;
                    countingDown_ = true;
                } else if (!countdownShown_) {
                    std::cerr << shown << '\n';
                }
                countdownShown_ = true;
                break;
            }
            case Step::SearchWanted:
                endCountdown();
                return true;
            case Step::Verified:
                std::cout << "After the reboot:\n";
                for (const event::UpgradeVerdict& verdict : p.verdicts) {
                    std::cout << verdict.ip << "  " << verdict.mac << "  ";
                    if (!verdict.versionAfter) {
                        std::cout << "not back\n";
                    } else if (!verdict.changed) {
                        std::cout << "back, version " << shownText(*verdict.versionAfter)
                                  << ": version unchanged\n";
                    } else {
                        std::cout << "back, version " << shownText(*verdict.versionAfter) << '\n';
                    }
                }
                break;
            case Step::CanariesJudged:
                endCountdown();
                if (p.passed) {
                    std::cout << "Every canary came back with a new version; the rest (" << p.devices
                              << "):\n";
                } else {
                    std::cout << "The canaries did not all come back with a new version; the rest are not "
                                 "started.\n";
                }
                break;
            case Step::HistoryNotWritten:
                std::cerr << "upgrade: the history was not written: " << p.problem << '\n';
                break;
        }
        return false;
    }
    void finished() { endCountdown(); }

  private:
    void endCountdown() {
        if (countingDown_) std::cerr << "\r\033[K" << std::flush;
        countingDown_ = false;
        countdownShown_ = false;
    }

    const int maxFailures_;
    const bool terminal_;
    ProgressView progress_;
    bool countingDown_ = false;
    bool countdownShown_ = false;
};

/// Who is named by `names` among `devices` (address or MAC, any case); the first name that is
/// not there in `missing`.
std::optional<Devices> pickDevices(const Devices& devices, const std::vector<std::string>& names,
                                   std::string& missing) {
    Devices picked;
    for (const std::string& name : names) {
        std::string wanted = name;
        // Both MAC texts are raised to upper case before they are compared. The characters pass as
        // unsigned char because toupper is undefined for negative values.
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
            // Gives up on the first unknown name and drops the devices picked so far, so a caller
            // never goes on with only part of the canaries asked for.
            return std::nullopt;
        }
        // A device named twice, once by address and once by MAC, is taken once. The result follows
        // the order of the names, not that of the device list.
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
            std::cout << "  " << id.ipAddress << "  " << id.macText << "  " << shownText(why) << '\n';
        }
    }
}

/// The models of `devices` with their counts, as "ZR-5000 (2), ZR-7000 (1)".
std::string modelList(const Devices& devices) {
    std::map<std::string, int> models;
    for (const DevicePtr& device : devices) ++models[device->identity().modelName];
    std::string text;
    for (const auto& [model, count] : models)
        text += (text.empty() ? "" : ", ") + shownText(model) + " (" + std::to_string(count) + ")";
    return text;
}

/// The models of `devices` when there is more than one.
std::optional<std::string> mixedModels(const Devices& devices) {
    if (UpgradeRollout::mixedModels(devices).empty()) return std::nullopt;
    return modelList(devices);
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
    CLI::Option* model =
        command
            ->add_option(
                "--model", options->model,
                "upgrades only the devices of this model (as the list shows it); the others are left out")
            ->type_name("MODEL");
    command
        ->add_flag("--any-model", options->anyModel,
                   "loads the file into devices of different models; without it (or --model) such a "
                   "selection is refused")
        ->excludes(model);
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
    if (request->model) {
        Devices others;
        std::erase_if(*devices, [&](const DevicePtr& device) {
            if (device->identity().modelName == *request->model) return false;
            others.push_back(device);
            return true;
        });
        if (devices->empty()) {
            std::cerr << "upgrade: no device of model " << shownText(*request->model)
                      << " among those found\n";
            return kExitFailed;
        }
        if (!others.empty()) {
            std::cout << "Left out, not of model " << *request->model << ": " << others.size()
                      << " device(s) (" << modelList(others) << ").\n";
        }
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
    // One image rarely fits several models: loading it into all of them is asked for by name.
    const bool modelsRefused = mixed && !request->anyModel;
    if (request->dryRun) {
        printPlan(plan);
        if (modelsRefused)
            std::cout << "Without --model MODEL or --any-model the upgrade itself is refused.\n";
        return skipped ? kExitFailed : kExitOk;
    }
    if (modelsRefused) {
        std::cerr << "upgrade: the devices are of different models (" << *mixed
                  << "); choose one with --model MODEL, or give --any-model to load this file into all of "
                     "them\n";
        return kExitFailed;
    }
    const std::size_t going = plan.canaries.size() + plan.rest.size();
    std::string question = "Upgrade " + std::to_string(going) + " device(s) with this file";
    if (mixed) question += ", though they are of different models";
    if (!request->yes && !confirmOnTerminal(question + "?")) {
        std::cerr << "upgrade: not confirmed; nothing was done (give --yes to skip the question)\n";
        return kExitFailed;
    }

    UpgradeRollout::Options rollout;
    rollout.plan = planOptions;
    rollout.waits = {std::chrono::seconds(context.settings.connectTimeout),
                     std::chrono::seconds(context.settings.upgradeTimeout),
                     std::chrono::seconds(request->rebootWait)};
    rollout.policy.retries = request->retries;
    rollout.policy.maxFailures = request->maxFailures;
    rollout.reboot = request->reboot ? UpgradeRollout::Reboot::Upgraded : UpgradeRollout::Reboot::None;
    rollout.verify = request->verify;
    rollout.historyFolder = context.dataFolder;
    RolloutView view(request->maxFailures);
    SessionHandle session = context.session->handle();
    // Woken by the session's events and by Ctrl-C; each press is one interrupt of the rollout.
    std::atomic<int> presses{0};
    WakeFd wake;
    session.setNotify([&wake] { wake.signal(); });
    std::optional<UpgradeRollout::Outcome> outcome;
    {
        const InterruptWatch interrupt([&] {
            ++presses;
            wake.signal();
        });
        const JobId job = session.startJob(UpgradeRequest{*file, *devices, rollout});
        int interrupts = 0;
        while (!outcome) {
            pollfd p{wake.fd(), POLLIN, 0};
            ::poll(&p, 1, -1);
            wake.drain();
            for (; interrupts < presses; ++interrupts) session.cancel(job);
            for (const SessionEvent& event : session.drainEvents()) {
                if (const auto* step = std::get_if<event::UpgradeProgress>(&event);
                    step && step->job == job) {
                    if (view.show(*step)) session.upgradeSearched(job, searchForDevices(context).has_value());
                } else if (const auto* end = std::get_if<event::JobFinished>(&event);
                           end && end->job == job) {
                    view.finished();
                    outcome = std::get<UpgradeSummary>(end->summary).outcome;
                }
            }
        }
    }
    session.setNotify({});
    switch (*outcome) {
        case UpgradeRollout::Outcome::Interrupted:
        case UpgradeRollout::Outcome::Cancelled:
            return kExitInterrupted;
        case UpgradeRollout::Outcome::Succeeded:
            // A device named but not found is not a success.
            return skipped ? kExitFailed : kExitOk;
        case UpgradeRollout::Outcome::Failed:
        case UpgradeRollout::Outcome::CanariesFailed:
            break;
    }
    return kExitFailed;
}

int runUpgradeHistoryCommand(Context& context, const UpgradeHistoryOptions& options) {
    // The device is optional and is passed on as it stands, so the filtering is done while reading
    // and both output forms below show the same records.
    const auto records = UpgradeHistory(context.dataFolder).read(options.device);
    if (options.json) {
        // One object per line and no surrounding array; with no records nothing is printed, and
        // the exit status is still kExitOk.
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
        // A record without a version after the upgrade shows "-" in that column, which keeps the
        // columns aligned. The file details come last because their length varies.
        std::cout << std::left << std::setw(22) << r.time << std::setw(19) << r.mac << std::setw(17) << r.ip
                  << std::setw(12) << r.versionBefore << std::setw(12) << r.versionAfter.value_or("-")
                  << std::setw(10) << r.attempts << r.stateText << "  " << r.fileName << " (" << r.fileSize
                  << " bytes, MD5 " << r.fileMd5 << ")\n";
    }
    return kExitOk;
}

}  // namespace nimbrel::cli
