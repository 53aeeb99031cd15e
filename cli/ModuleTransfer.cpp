#include "cli/ModuleTransfer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>

#include "cli/Confirmation.h"
#include "cli/DeviceCommands.h"
#include "cli/InterruptWatch.h"
#include "cli/WebCommands.h"
#include "engine/device/ZrnDevice.h"
#include "engine/module/SerialModuleTransfer.h"
#include "engine/web/WebServices.h"
#include "platform/WakeFd.h"

namespace nimbrel::cli {
namespace {

/// The transfer's progress on standard error: one changing line on a terminal, otherwise a line
/// every 64 blocks and one at the end.
std::function<void(const KestrelProgress&)> progressLine() {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    // The counter lives inside the closure, hence `mutable`, and each call of progressLine makes a
    // callback that counts from zero. Off a terminal, blocks 64 and 128 print while 65 to 127 stay
    // quiet unless the transfer finishes.
    return [terminal, lastPrinted = std::size_t{0}](const KestrelProgress& progress) mutable {
        if (!terminal && progress.blocks - lastPrinted < 64 && !progress.finished) return;
        lastPrinted = progress.blocks;
        std::cerr << (terminal ? "\r" : "") << (progress.toModule ? "sending: " : "receiving: ")
                  << progress.bytes;
        if (progress.total != 0) std::cerr << '/' << progress.total;
        std::cerr << " bytes, " << progress.blocks << " blocks";
        // On a terminal the newline waits for the end, so the result message starts below the
        // finished progress line.
        if (!terminal || progress.finished) std::cerr << '\n';
        std::cerr << std::flush;
    };
}

/// Starts the transfer with `begin`, waits for its end on events and reports it: 0, 1, or 130
/// when Ctrl-C stopped it (its work files go with it).
int runTransfer(SerialModuleTransfer& transfer, const std::function<void()>& begin) {
    // Declared before the watch, so it outlives the watch's thread, whose callback signals it. The
    // end of the transfer and Ctrl-C share this one descriptor.
    WakeFd finished;
    const InterruptWatch watch([&finished] { finished.signal(); });
    // Installed before begin(), so a transfer that ends at once still finds its callback.
    transfer.setDoneCallback([&finished] { finished.signal(); });
    begin();
    // A wake-up does not say what happened, so done() and pressed() are asked again each time.
    // Draining comes before those checks: a signal sent after it makes the next poll return at
    // once.
    while (!transfer.done()) {
        pollfd wake{finished.fd(), POLLIN, 0};
        if (::poll(&wake, 1, -1) < 0 && errno != EINTR) break;
        finished.drain();
        if (watch.pressed()) break;
    }
    transfer.stop();  // joins: the thread may still be in the callback that woke us
    // Checked ahead of the result: once Ctrl-C was pressed the status is 130, even if the transfer
    // had just succeeded.
    if (watch.pressed()) {
        std::cerr << transfer.message() << " (interrupted)\n";
        return kExitInterrupted;
    }
    if (transfer.result() != SerialModuleTransfer::Result::Success) {
        std::cerr << transfer.message() << '\n';
        return kExitFailed;
    }
    std::cout << transfer.message() << '\n';
    return kExitOk;
}

KestrelOptions linkOptions(const ModuleTransferOptions& options) {
    KestrelOptions link;
    link.line = options.line;
    return link;
}

}  // namespace

int exportConfigToModule(Context& context, const ModuleTransferOptions& options) {
    // Turned down before the look-up, since the module holds one configuration.
    if (options.targets.size() > 1 || options.all) {
        std::cerr << module_text::kTooManyDevices << '\n';
        return kExitUsage;
    }
    if (options.targets.empty()) {
        std::cerr << "export-config --to-module needs one device (IP address or MAC address)\n";
        return kExitUsage;
    }
    // findTargets reports a failure when no device was found, so front() below has a device to
    // return.
    const FoundTargets found = findTargets(context, options.targets, false);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    const DevicePtr& device = devices->front();
    // Declared before the transfer, so it is destroyed after it and stays valid for a running
    // export.
    const std::unique_ptr<WebServices> web = makeWebServices(context.settings, context.dataFolder);
    SerialModuleTransfer transfer(options.port, linkOptions(options));
    transfer.setProgressCallback(progressLine());
    const int status = runTransfer(transfer, [&] { transfer.startExport(*context.manager, device, *web); });
    // For these two results the device may hold a reason of its own, which is printed after the
    // transfer's message.
    const auto result = transfer.result();
    if (result == SerialModuleTransfer::Result::LoginFailed ||
        result == SerialModuleTransfer::Result::ExportFailed) {
        const std::string error = device->webRecord().lastErrorText;
        if (!error.empty()) std::cerr << device->currentIp() << ": " << error << '\n';
    }
    return status;
}

int importConfigFromModule(Context& context, const ModuleTransferOptions& options) {
    if (options.all == !options.targets.empty()) {
        std::cerr << "import-config --from-module needs devices (IP or MAC addresses) or --all\n";
        return kExitUsage;
    }
    const FoundTargets found = findWebDevices(context, options.targets, options.all, options.partial);
    if (!found) return found.failure;
    const Devices* devices = &found.devices;
    // Asked before the module is read: the answer does not depend on what it holds.
    if (const int refused = confirmChange(
            importQuestion("Import From Tessel-Module RS232 " + options.port, options.yes), *devices))
        return refused;
    SerialModuleTransfer transfer(options.port, linkOptions(options));
    transfer.setProgressCallback(progressLine());
    const int status = runTransfer(transfer, [&] { transfer.startImport(); });
    if (status != kExitOk) return status;
    return withSkipped(
        found, runConfigImportJob(context, *devices, *transfer.configurationFile(), options.parallel));
}

}  // namespace nimbrel::cli
