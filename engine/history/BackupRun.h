#pragma once
// One backup run, the same for every face: the repository is held for writing before any device
// is contacted, the devices' configurations are exported into a private folder by the face's own
// export job (so each face shows its progress its way), and the run becomes one commit.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/history/ConfigBackup.h"
#include "engine/history/ConfigRepository.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

class BackupRun {
  public:
    /// The configuration export job over `devices` into `folder`: each device's final status, in
    /// order. It may be run more than once in a run.
    using ExportJob =
        std::function<std::vector<JobStatus>(const Devices& devices, const std::filesystem::path& folder)>;

    /// Nothing, with `problem` saying why, when the repository in `folder` cannot take a run.
    static std::unique_ptr<BackupRun> begin(const std::filesystem::path& folder, std::string& problem);

    ConfigRepository& repository() { return *repository_; }

    /// Exports the devices and records what they hold. Devices that have no file of their own
    /// are not contacted; devices whose exports would meet in one file name go in separate
    /// exports.
    BackupOutcome run(const Devices& devices, const ExportJob& exportJob);

  private:
    explicit BackupRun(std::unique_ptr<ConfigRepository> repository);

    std::unique_ptr<ConfigRepository> repository_;
};

}  // namespace nimbrel
