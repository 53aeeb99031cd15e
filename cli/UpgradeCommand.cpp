#include "cli/UpgradeCommand.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "cli/DeviceCommands.h"
#include "cli/PasswordInput.h"
#include "cli/SearchCommand.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/Messages.h"
#include "engine/upgrade/UpgradeSession.h"
#include "engine/upgrade/UpgradeState.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRebootCountdown = 45;

volatile std::sig_atomic_t interrupts = 0;
void onInterrupt(int) {
    interrupts = interrupts + 1;
}

/// Counts Ctrl-C presses while it lives; the previous handler comes back afterwards.
class InterruptCounter {
  public:
    InterruptCounter() {
        interrupts = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptCounter() { ::sigaction(SIGINT, &previous_, nullptr); }
    InterruptCounter(const InterruptCounter&) = delete;
    InterruptCounter& operator=(const InterruptCounter&) = delete;
    int count() const { return interrupts; }

  private:
    struct sigaction previous_ {};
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

/// Live lines on a terminal, one line per state change elsewhere.
class ProgressView {
  public:
    ProgressView() : terminal_(::isatty(STDERR_FILENO) != 0) {}

    void show(const std::vector<UpgradeSession::Row>& rows) {
        const auto now = Clock::now();
        std::vector<std::string> lines;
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
            if (row.state == upgrade_state::kTransferring && speed.perSecond > 0) {
                line += "  " + rate(speed.perSecond);
            }
            std::string sent;
            if (row.transferTime) {
                const double seconds =
                    std::max(0.001, std::chrono::duration<double>(*row.transferTime).count());
                std::ostringstream text;
                text << std::fixed << std::setprecision(2) << "file sent in " << seconds << " s, "
                     << rate(static_cast<double>(row.bytesSent) / seconds);
                sent = text.str();
            }
            if (terminal_) {
                if (!sent.empty()) line += "  (" + sent + ")";
                lines.push_back(std::move(line));
                continue;
            }
            if (auto& last = lastState_[row.mac]; last != row.state + 1) {
                last = row.state + 1;
                std::cerr << line << '\n';
            }
            if (!sent.empty() && sentShown_.insert(row.mac).second) {
                std::cerr << row.ip + "  " + row.mac + "  " << sent << '\n';
            }
        }
        if (!terminal_) return;
        if (drawn_ > 0) std::cerr << "\033[" << drawn_ << "A";
        for (const auto& line : lines) std::cerr << "\r\033[K" << line << '\n';
        drawn_ = static_cast<int>(lines.size());
        std::cerr << std::flush;
    }

    void clear() {
        if (!terminal_ || drawn_ == 0) return;
        std::cerr << "\033[" << drawn_ << "A\033[J" << std::flush;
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
    std::map<std::string, int> lastState_;  // state + 1; 0 = nothing shown yet
    std::set<std::string> sentShown_;
};

void printTable(const std::vector<UpgradeSession::Row>& rows) {
    std::cout << std::left << std::setw(4) << "No" << std::setw(16) << "Model" << std::setw(17) << "IP"
              << std::setw(19) << "MAC"
              << "Status\n";
    int number = 1;
    for (const UpgradeSession::Row& row : rows) {
        std::cout << std::left << std::setw(4) << number++ << std::setw(16) << row.model << std::setw(17)
                  << row.ip << std::setw(19) << row.mac << row.status << '\n';
    }
}

/// Runs the upgrade to its end, a cancel included. Returns false when it was interrupted.
bool runUpgrade(SearchManager& manager, UpgradeSession& session) {
    InterruptCounter interrupt;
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

/// Shows "Search devices after N seconds" until the countdown ends; false when interrupted.
bool countDown() {
    InterruptCounter interrupt;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::string text(messageText(msg::kSearchAfterSeconds));
    const auto at = text.find("%s");
    const auto line = [&](int seconds) {
        std::string shown = text;
        if (at != std::string::npos) shown.replace(at, 2, std::to_string(seconds));
        return shown;
    };
    if (!terminal) std::cerr << line(kRebootCountdown) << '\n';
    const auto start = Clock::now();
    for (int left = kRebootCountdown; left >= 0; --left) {
        if (terminal) std::cerr << "\r\033[K" << line(left) << std::flush;
        // The second the countdown shows; Ctrl-C interrupts the poll.
        const auto until = start + std::chrono::seconds(kRebootCountdown - left + 1);
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (remaining.count() > 0 && interrupt.count() == 0)
            ::poll(nullptr, 0, static_cast<int>(remaining.count()));
        if (interrupt.count() > 0) break;
    }
    if (terminal) std::cerr << "\r\033[K" << std::flush;
    return interrupt.count() == 0;
}

}  // namespace

void addUpgradeCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<UpgradeOptions>();
    CLI::App* command = addCommand<UpgradeOptions>(
        parent, selection, "upgrade", "Loads a firmware file into the devices, at most 10 at a time.",
        Access::Management, options, runUpgradeCommand, [](const UpgradeOptions& o) {
            if (o.targets.empty() && !o.all) refuse("needs devices (IP or MAC addresses) or --all");
        });
    command->add_option("FILE", options->file, "the firmware file")->required();
    CLI::Option* devices = command->add_option("DEVICE", options->targets, "an IPv4 address or a MAC address")
                               ->check(deviceAddress());
    command->add_flag("--all", options->all, "every device a search finds")->excludes(devices);
    command->add_flag("--reboot", options->reboot, "reboots the devices that reached \"OK\" and waits 45 s");
    command->add_flag("--verify", options->verify,
                      "reboots, then searches and shows each device's firmware version");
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
    if (request->all) {
        if (!searchForDevices(context)) return kExitFailed;
        devices = manager.devices(SearchMode::Broadcast);
        if (devices->empty()) {
            std::cerr << "upgrade: no device found\n";
            return kExitFailed;
        }
    } else {
        devices = findTargets(context, request->targets);
        if (!devices) return kExitFailed;
    }
    if (const auto refusal = UpgradeSession::refuseDuplicateAddresses(*devices)) {
        std::cerr << *refusal << '\n';
        return kExitFailed;
    }

    std::cout << "Firmware file: " << file->path.string() << '\n'
              << "Size: " << humanSize(file->size) << '\n'
              << "MD5: " << *md5 << '\n'
              << "Devices (" << devices->size() << "):\n";
    for (const DevicePtr& device : *devices) {
        const DeviceIdentity id = device->identity();
        std::cout << "  " << id.ipAddress << "  " << id.macText << "  " << id.modelName << "  firmware "
                  << id.firmwareVersion << '\n';
    }
    std::cout << std::flush;
    if (!request->yes &&
        !confirmOnTerminal("Upgrade " + std::to_string(devices->size()) + " device(s) with this file?")) {
        std::cerr << "upgrade: not confirmed; nothing was done (give --yes to skip the question)\n";
        return kExitFailed;
    }

    const UpgradeWaits waits{std::chrono::seconds(context.settings.connectTimeout),
                             std::chrono::seconds(context.settings.upgradeTimeout)};
    UpgradeSession session(&manager, *devices, *file, waits);
    const bool completed = runUpgrade(manager, session);
    const auto rows = session.rows();
    printTable(rows);
    if (!completed) return 130;

    Devices upgraded;
    for (const auto& row : rows) {
        if (row.state == upgrade_state::kDone) upgraded.push_back(row.device);
    }
    const bool allOk = upgraded.size() == rows.size();
    if (!request->reboot || upgraded.empty()) return allOk ? kExitOk : kExitFailed;

    // The upgrade's connections end first, so the reboot's own connection is the one judged.
    for (const DevicePtr& device : upgraded) device->joinDeviceThread();
    std::cout << "Rebooting " << upgraded.size() << " device(s):\n";
    bool rebooted = true;
    {
        JobRunner job(manager, JobKind::Reboot, upgraded);
        job.start();
        job.wait();
        const auto statuses = job.statuses();
        for (std::size_t i = 0; i < upgraded.size(); ++i) {
            const DeviceIdentity id = upgraded[i]->identity();
            std::cout << id.ipAddress << "  " << id.macText << "  " << jobStatusText(statuses[i]) << '\n';
            rebooted = rebooted && statuses[i] == JobStatus::Success;
        }
    }
    std::cout << std::flush;
    if (!countDown()) return 130;
    if (!request->verify) return allOk && rebooted ? kExitOk : kExitFailed;

    if (!searchForDevices(context)) return kExitFailed;
    bool allBack = true;
    std::cout << "After the reboot:\n";
    for (const DevicePtr& device : upgraded) {
        const std::string mac = device->macText();
        const DevicePtr back = manager.findDevice(mac, SearchMode::Broadcast);
        const DeviceIdentity before = device->identity();
        std::cout << before.ipAddress << "  " << mac << "  ";
        if (back) {
            std::cout << "back, version " << back->identity().firmwareVersion << '\n';
        } else {
            std::cout << "not back\n";
            allBack = false;
        }
    }
    return allOk && rebooted && allBack ? kExitOk : kExitFailed;
}

}  // namespace nimbrel::cli
