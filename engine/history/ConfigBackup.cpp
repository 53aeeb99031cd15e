/*
 * Turns what an export job left behind into repository files and one commit, and finds a device's
 * files again from its MAC or IPv4 address. Both directions rest on the stem, the MAC address in
 * one fixed spelling, which names a device's .ini and .json file. `recordBackup` settles a row for
 * each device, asks the repository which files differ from HEAD, and only then composes the
 * message and commits. `deviceStem` goes the other way and reads the inventories that
 * `inventoryText` produced.
 */
#include "engine/history/ConfigBackup.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"

namespace nimbrel {

namespace {

// The blank line before each title ends what git takes as the commit's summary, so `versions()`
// shows just the line with the counts. Unchanged devices appear only in those counts, and a title
// without rows is left out.
std::string commitMessage(const BackupOutcome& outcome) {
    std::string message = "Backup: " + outcome.summary() + "\n";
    for (const auto& [result, title] : {std::pair{BackupRow::Result::Changed, "Changed:"},
                                        std::pair{BackupRow::Result::Failed, "Failed:"}}) {
        if (outcome.count(result) == 0) continue;
        message += std::string("\n") + title + "\n";
        for (const BackupRow& row : outcome.rows) {
            if (row.result != result) continue;
            message += "  " + row.mac + "  " + row.address;
            if (!row.reason.empty()) message += "  " + row.reason;
            message += '\n';
        }
    }
    return message;
}

}  // namespace

std::size_t BackupOutcome::count(BackupRow::Result result) const {
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [result](const BackupRow& row) { return row.result == result; }));
}

std::string BackupOutcome::summary() const {
    return std::to_string(count(BackupRow::Result::Changed)) + " changed, " +
           std::to_string(count(BackupRow::Result::Unchanged)) + " unchanged, " +
           std::to_string(count(BackupRow::Result::Failed)) + " failed";
}

std::string inventoryText(const ZrnDevice& device) {
    const DeviceIdentity id = device.identity();
    // jsoncpp keeps object members sorted by key, so equal identities give equal bytes. The
    // repository compares hashes of this text: a new address or firmware version alone makes a
    // device count as changed.
    Json::Value root(Json::objectValue);
    root["mac"] = id.macText;
    root["model"] = id.modelName;
    root["firmware"] = id.firmwareVersion;
    root["address"] = id.ipAddress;
    root["mask"] = id.subnetMask;
    root["gateway"] = id.gateway;
    root["interface"] = id.interfaceName;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

std::optional<std::string> macStem(const std::string& text) {
    // Six digit pairs and five separators make 17 characters, the separators at 2, 5, 8, 11 and
    // 14, where `i % 3` is 2. "00:1a:2b:3c:4d:5e" becomes "00-1A-2B-3C-4D-5E". Both separators may
    // occur in one text.
    if (text.size() != 17) return std::nullopt;
    std::string stem;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return std::nullopt;
            stem += '-';
        } else if (std::isxdigit(c) != 0) {
            stem += static_cast<char>(std::toupper(c));
        } else {
            return std::nullopt;
        }
    }
    return stem;
}

std::optional<std::string> backupStem(const ZrnDevice& device) {
    return macStem(device.identity().macText);
}

BackupOutcome recordBackup(ConfigRepository& repository, const Devices& devices,
                           const std::vector<JobStatus>& statuses,
                           const std::vector<std::filesystem::path>& exported) {
    BackupOutcome outcome;
    // Rows and groups are completed before the first device is judged: a shared stem shows only
    // then, and its reason quotes the addresses of the other rows.
    std::map<std::string, std::vector<std::size_t>> byStem;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceIdentity id = devices[i]->identity();
        const auto stem = backupStem(*devices[i]);
        outcome.rows.push_back(
            {stem.value_or(""), id.macText, id.ipAddress, BackupRow::Result::Unchanged, {}});
        if (stem) byStem[*stem].push_back(i);
    }
    std::vector<DeviceFiles> files;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ZrnDevice& device = *devices[i];
        BackupRow& row = outcome.rows[i];
        // Failed is preset, so the early exits below need only give a reason.
        row.result = BackupRow::Result::Failed;
        if (row.stem.empty()) {
            row.reason = "its MAC address text is not a MAC address, so it has no file";
            continue;
        }
        if (const std::vector<std::size_t>& sharing = byStem[row.stem]; sharing.size() > 1) {
            // Which of them the file would hold is not knowable: neither is written.
            row.reason = "its MAC address names the file " + row.stem + ".ini of";
            for (const std::size_t other : sharing) {
                if (other != i) row.reason += " " + outcome.rows[other].address;
            }
            row.reason += " too; neither is backed up";
            continue;
        }
        std::error_code ec;
        // Lists shorter than `devices` are accepted: a missing status is reported as `None`, a
        // missing path as an unreadable file.
        if (i >= statuses.size() || statuses[i] != JobStatus::Success) {
            const std::string lastError = device.webRecord().lastErrorText;
            const JobStatus status = i < statuses.size() ? statuses[i] : JobStatus::None;
            row.reason = jobStatusWithReason(status, lastError);
        } else if (i >= exported.size() || !std::filesystem::is_regular_file(exported[i], ec)) {
            row.reason = "the exported file cannot be read" + (ec ? ": " + ec.message() : std::string());
        } else {
            // Provisional: the comparison with HEAD below may still turn it into Changed.
            row.result = BackupRow::Result::Unchanged;
            files.push_back({row.stem, exported[i], inventoryText(device)});
        }
    }
    // The message counts what changed, so the repository is asked before anything is written.
    std::vector<DeviceFiles> changed;
    for (DeviceFiles& made : files) {
        if (!repository.differsFromHead(made)) continue;
        for (BackupRow& row : outcome.rows) {
            // Just one row can match, since devices that share a stem never reached `files`.
            if (row.stem == made.stem) row.result = BackupRow::Result::Changed;
        }
        changed.push_back(std::move(made));
    }
    // With nothing to store there is no commit, even when devices failed; those failures are told
    // by `outcome` alone.
    if (changed.empty()) return outcome;
    if (!repository.commit(changed, commitMessage(outcome), outcome.problem)) return outcome;
    // An empty revision means HEAD, which the commit has just moved.
    outcome.commitId = repository.resolve("").value_or("");
    return outcome;
}

std::string deviceStem(const ConfigRepository& repository, const std::string& word) {
    // A MAC address is answered from its text alone, whether or not the repository holds such a
    // device.
    if (const auto stem = macStem(word)) return *stem;
    for (const std::string& name : repository.headFiles()) {
        if (!name.ends_with(".json")) continue;
        const auto text = repository.fileAt(name, "");
        if (!text) continue;
        Json::Value root;
        Json::CharReaderBuilder reader;
        std::string ignored;
        const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        // jsoncpp refuses a key lookup on an array or a plain value, so whatever is not an object
        // is passed over first.
        if (!parser->parse(text->data(), text->data() + text->size(), &root, &ignored) || !root.isObject())
            continue;
        // The first match in tree order wins; cutting the five characters of ".json" leaves the
        // stem.
        if (root["address"].asString() == word) return name.substr(0, name.size() - 5);
    }
    return {};
}

}  // namespace nimbrel
