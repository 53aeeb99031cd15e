#pragma once
// One backup run into the configuration repository: what the export job left for each device
// becomes its files there, and the run one commit naming what changed and what failed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/device/DevicePtr.h"
#include "engine/history/ConfigRepository.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

struct BackupRow {
    enum class Result { Changed, Unchanged, Failed };
    std::string stem;  // "XX-XX-XX-XX-XX-XX"
    std::string mac;
    std::string address;
    Result result = Result::Unchanged;
    std::string reason;  // why it failed
};

struct BackupOutcome {
    std::vector<BackupRow> rows;  // in the order of the devices given
    std::string commitId;         // empty when nothing changed or the commit failed
    std::string problem;          // the repository could not take the run
    std::size_t count(BackupRow::Result result) const;
};

/// The inventory file of a device: what discovery said of it, one key a line, sorted.
std::string inventoryText(const ZrnDevice& device);

/// Records a finished export job: `statuses[i]` is the job status of `devices[i]`, whose exported
/// file lies in `exportFolder`. A failed device keeps the version the repository already has.
BackupOutcome recordBackup(ConfigRepository& repository, const Devices& devices,
                           const std::vector<JobStatus>& statuses,
                           const std::filesystem::path& exportFolder);

/// The repository file names of the device `word` names: a MAC address gives them directly, an
/// IPv4 address is looked up in the inventories at HEAD. Empty when nothing matches.
std::string deviceStem(const ConfigRepository& repository, const std::string& word);

}  // namespace nimbrel
