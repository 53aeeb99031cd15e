#include "cli/TrustCommand.h"

#include <json/json.h>

#include <iostream>

#include "cli/DeviceCommands.h"
#include "cli/PasswordInput.h"
#include "cli/SessionJobRun.h"
#include "engine/ShownText.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/device/ZrnDevice.h"
#include "engine/web/CertificateAudit.h"
#include "engine/web/HttpClient.h"
#include "engine/web/WebServices.h"

namespace nimbrel::cli {

namespace {

bool isMacText(const std::string& target) {
    return target.find(':') != std::string::npos;
}

// Compares with sameMac rather than as plain text, and returns an empty string when no record
// matches, which trustDevice shows as "none".
std::string recordedFor(CertificatePins& pins, const std::string& mac) {
    for (const CertificatePins::Pin& pin : pins.pins()) {
        if (sameMac(pin.mac, mac)) return pin.fingerprint;
    }
    return {};
}

int listPins(CertificatePins& pins, bool json) {
    std::string error;
    const std::vector<CertificatePins::Pin> all = pins.pins(&error);
    if (!error.empty()) {
        std::cerr << error << '\n';
        return kExitFailed;
    }
    if (json) {
        Json::Value list(Json::arrayValue);
        for (const CertificatePins::Pin& pin : all) {
            Json::Value entry;
            entry["mac"] = pin.mac;
            entry["sha256"] = pin.fingerprint;
            list.append(entry);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::cout << jsonText(list, writer) << '\n';
    } else {
        for (const CertificatePins::Pin& pin : all)
            std::cout << pin.mac << "  SHA-256 " << pin.fingerprint << '\n';
    }
    return kExitOk;
}

int forgetPins(Context& context, const std::vector<std::string>& targets, bool partial) {
    std::vector<std::string> macs;
    std::vector<std::string> addresses;
    bool skipped = false;
    for (const std::string& target : targets) (isMacText(target) ? macs : addresses).push_back(target);
    if (!addresses.empty()) {
        const FoundTargets found = findTargets(context, addresses, partial);
        if (!found) return found.failure;
        for (const DevicePtr& device : found.devices) macs.push_back(device->macText());
        skipped = !found.missing.empty();
    }
    bool failed = skipped;
    for (const std::string& mac : macs) {
        // The engine forgets the record and writes the audit line.
        const JobRun<JobSummary> run =
            runSessionJob(context, CertificateRequest{CertificateAction::Forget, mac, {}, {}});
        const CertificateSummary& done = std::get<CertificateSummary>(run.summary);
        if (done.ok) {
            std::cout << canonicalMac(mac) << "  forgotten: the next certificate is trusted at first use\n";
        } else {
            std::cerr << done.error << '\n';
            failed = true;
        }
    }
    return failed ? kExitFailed : kExitOk;
}

/// Shows both fingerprints and records the presented one once confirmed; true when the presented
/// one is recorded at the end.
bool trustDevice(Context& context, WebServices& web, ZrnDevice& device, bool yes) {
    context.manager->pinDevicePath(device);
    HttpClient client(&device, web, {});
    const std::string presented = client.presentedCertificate();
    context.manager->setDevicePath(device, PathAction::Remove);
    const std::string mac = device.macText();
    std::cout << device.currentIp() << "  " << mac << '\n';
    if (presented.empty()) {
        std::cerr << device.currentIp() << ": no certificate could be read: " << shownText(client.errorText)
                  << '\n';
        return false;
    }
    const std::string recorded = recordedFor(*web.pins, mac);
    std::cout << "  recorded   " << (recorded.empty() ? std::string("none") : "SHA-256 " + recorded) << '\n'
              << "  presented  SHA-256 " << presented << '\n';
    if (recorded == presented) {
        std::cout << "  already trusted\n";
        return true;
    }
    if (!yes && !confirmOnTerminal("Trust the certificate " + mac + " presents now?")) {
        std::cerr << device.currentIp()
                  << ": not confirmed; nothing recorded (give --yes to skip the question)\n";
        return false;
    }
    // The engine records it and writes the audit line.
    const JobRun<JobSummary> run = runSessionJob(
        context, CertificateRequest{CertificateAction::Trust, mac, device.currentIp(), presented});
    if (const CertificateSummary& done = std::get<CertificateSummary>(run.summary); !done.ok) {
        std::cerr << done.error << '\n';
        return false;
    }
    std::cout << "  trusted\n";
    return true;
}

}  // namespace

void addTrustCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<TrustOptions>();
    CLI::App* command = addCommand<TrustOptions>(
        parent, selection, "trust",
        "Records the certificate each device's web server shows now, after showing it beside the recorded "
        "one; the web commands refuse a device whose certificate differs from the recorded one.",
        Access::Management, options, runTrustCommand, [](const TrustOptions& o) {
            // Run after parsing rather than marking DEVICE as required, because --list is used
            // without any device.
            if (!o.list && o.targets.empty())
                refuse("needs at least one device (IP address or MAC address) or --list");
        });
    // The option pointers are kept because the exclusions below refer to them; an option must
    // exist before another can exclude or need it.
    CLI::Option* devices = command->add_option("DEVICE", options->targets, "an IPv4 address or a MAC address")
                               ->check(deviceAddress());
    CLI::Option* yes = command->add_flag("--yes", options->yes, "records without asking for confirmation");
    CLI::Option* list = command->add_flag("--list", options->list, "lists the recorded certificates")
                            ->excludes(devices)
                            ->excludes(yes);
    command->add_flag("--json", options->json, "with --list: as a JSON array of {mac, sha256}")->needs(list);
    command
        ->add_flag("--forget", options->forget,
                   "forgets the devices' records: the next certificate each shows is trusted at first use")
        ->excludes(list)
        ->excludes(yes);
    addPartialOption(*command, options->partial);
    // Fetched by name, so addPartialOption has to run first: the parser throws for an option it
    // does not know.
    command->get_option("--partial")->excludes(list);
}

int runTrustCommand(Context& context, const TrustOptions& options) {
    const std::unique_ptr<WebServices> web = makeWebServices(context.settings, context.dataFolder);
    if (options.list) return listPins(*web->pins, options.json);
    if (options.forget) return forgetPins(context, options.targets, options.partial);
    const FoundTargets found = findTargets(context, options.targets, options.partial);
    if (!found) return found.failure;
    bool failed = !found.missing.empty();  // a skipped device is not a success
    for (const DevicePtr& device : found.devices)
        failed = !trustDevice(context, *web, *device, options.yes) || failed;
    return failed ? kExitFailed : kExitOk;
}

}  // namespace nimbrel::cli
