#pragma once
// One backup run into the configuration repository: what the export job left for each device
// becomes its files there, and the run one commit naming what changed and what failed.

#include <cstdint>
#include <filesystem>
#include <optional>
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
    /// "N changed, N unchanged, N failed".
    std::string summary() const;
};

/// The inventory file of a device: what discovery said of it, one key a line, sorted.
std::string inventoryText(const ZrnDevice& device);

/// "XX-XX-XX-XX-XX-XX" of a MAC address text in either common form (any case, ":" or "-");
/// nothing for any other text.
std::optional<std::string> macStem(const std::string& text);
/// The stem of the device's files in the repository: its identity, the MAC address it reports
/// (and the list shows), not the one its answers' headers carry. Nothing when that is no MAC.
std::optional<std::string> backupStem(const ZrnDevice& device);

/// Records a finished export job: `statuses[i]` is the job status of `devices[i]`, whose exported
/// file is `exported[i]`. A failed device keeps the version the repository already has; devices
/// whose identities name one file all fail, and none of them is written.
BackupOutcome recordBackup(ConfigRepository& repository, const Devices& devices,
                           const std::vector<JobStatus>& statuses,
                           const std::vector<std::filesystem::path>& exported);

/// The repository file names of the device `word` names: a MAC address gives them directly, an
/// IPv4 address is looked up in the inventories at HEAD. Empty when nothing matches.
std::string deviceStem(const ConfigRepository& repository, const std::string& word);

}  // namespace nimbrel
