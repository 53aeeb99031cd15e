#include "engine/history/ConfigBackup.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "platform/FileReplace.h"

namespace nimbrel {

namespace {

std::string commitMessage(const BackupOutcome& outcome) {
    std::string message = "Backup: " + std::to_string(outcome.count(BackupRow::Result::Changed)) +
                          " changed, " + std::to_string(outcome.count(BackupRow::Result::Unchanged)) +
                          " unchanged, " + std::to_string(outcome.count(BackupRow::Result::Failed)) +
                          " failed\n";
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

std::string inventoryText(const ZrnDevice& device) {
    const DeviceIdentity id = device.identity();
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

BackupOutcome recordBackup(ConfigRepository& repository, const Devices& devices,
                           const std::vector<JobStatus>& statuses,
                           const std::filesystem::path& exportFolder) {
    BackupOutcome outcome;
    std::vector<DeviceFiles> files;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ZrnDevice& device = *devices[i];
        const DeviceIdentity id = device.identity();
        BackupRow row{macFileStem(device), id.macText, id.ipAddress, BackupRow::Result::Unchanged, {}};
        DeviceFiles made{row.stem, {}, inventoryText(device)};
        std::string error;
        const auto path = exportPath(device, exportFolder, JobKind::ConfigExport);
        if (i >= statuses.size() || statuses[i] != JobStatus::Success) {
            row.result = BackupRow::Result::Failed;
            const std::string lastError = device.webRecord().lastErrorText;
            const JobStatus status = i < statuses.size() ? statuses[i] : JobStatus::None;
            row.reason = jobStatusWithReason(status, lastError);
        } else if (!path || !readFileWhole(*path, made.config, &error)) {
            row.result = BackupRow::Result::Failed;
            row.reason = "the exported file cannot be read: " + error;
        } else {
            files.push_back(std::move(made));
        }
        outcome.rows.push_back(std::move(row));
    }
    // The message counts what changed, so the repository is asked before anything is written.
    std::vector<DeviceFiles> changed;
    for (DeviceFiles& made : files) {
        if (!repository.differsFromHead(made)) continue;
        for (BackupRow& row : outcome.rows) {
            if (row.stem == made.stem) row.result = BackupRow::Result::Changed;
        }
        changed.push_back(std::move(made));
    }
    if (changed.empty()) return outcome;
    if (!repository.commit(changed, commitMessage(outcome), outcome.problem)) return outcome;
    outcome.commitId = repository.resolve("").value_or("");
    return outcome;
}

std::string deviceStem(const ConfigRepository& repository, const std::string& word) {
    std::string stem;
    for (const char c : word) {
        if (c == ':' || c == '-') {
            stem += '-';
        } else if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            stem.clear();
            break;
        }
    }
    if (stem.size() == 17 && std::count(stem.begin(), stem.end(), '-') == 5) return stem;
    for (const std::string& name : repository.headFiles()) {
        if (!name.ends_with(".json")) continue;
        const auto text = repository.fileAt(name, "");
        if (!text) continue;
        Json::Value root;
        Json::CharReaderBuilder reader;
        std::string ignored;
        const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        if (!parser->parse(text->data(), text->data() + text->size(), &root, &ignored) || !root.isObject())
            continue;
        if (root["address"].asString() == word) return name.substr(0, name.size() - 5);
    }
    return {};
}

}  // namespace nimbrel
