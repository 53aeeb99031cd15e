/*
 * Carries one backup from lock to commit. `begin` opens the repository for writing, which takes
 * its lock, before `run` can contact a device. `run` sorts the devices into export rounds, lets
 * the caller's job fill a staging folder round by round, and hands the statuses and file paths to
 * `recordBackup`. Both lists run parallel to `devices`, so an entry keeps its index whatever round
 * its device went in.
 */
#include "engine/history/BackupRun.h"

#include <map>
#include <set>

#include "engine/device/ZrnDevice.h"
#include "engine/web/WebJobs.h"
#include "platform/PrivateTempFolder.h"

namespace nimbrel {

std::unique_ptr<BackupRun> BackupRun::begin(const std::filesystem::path& folder, std::string& problem) {
    auto repository = ConfigRepository::open(folder, ConfigRepository::Mode::Write, problem);
    if (!repository) return nullptr;
    return std::unique_ptr<BackupRun>(new BackupRun(std::move(repository)));
}

BackupRun::BackupRun(std::unique_ptr<ConfigRepository> repository) : repository_(std::move(repository)) {}

BackupOutcome BackupRun::run(const Devices& devices, const ExportJob& exportJob) {
    std::vector<JobStatus> statuses(devices.size(), JobStatus::None);
    std::vector<std::filesystem::path> exported(devices.size());
    const PrivateTempFolder staging("nimbrel-backup");
    if (!staging.valid()) {
        BackupOutcome outcome;
        outcome.problem = staging.error();
        return outcome;
    }
    // Only devices with a file of their own are exported.
    std::map<std::string, int> stems;
    for (const DevicePtr& device : devices) {
        if (const auto stem = backupStem(*device)) ++stems[*stem];
    }
    // The export names its files by the answers' header MAC, which two devices may share: such
    // devices go in separate rounds, each into a folder of its own.
    std::vector<std::vector<std::size_t>> rounds;
    std::vector<std::set<std::string>> namesInRound;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto stem = backupStem(*devices[i]);
        // A device skipped here keeps `JobStatus::None` and an empty path; `recordBackup` derives
        // the same stem again and gives the reason.
        if (!stem || stems[*stem] > 1) continue;
        const std::string name = macFileStem(*devices[i]);
        // First fit: header names X, X, Y give the rounds {0, 2} and {1}, exported into the
        // folders "1" and "2".
        std::size_t round = 0;
        while (round < rounds.size() && namesInRound[round].contains(name)) ++round;
        if (round == rounds.size()) {
            rounds.emplace_back();
            namesInRound.emplace_back();
        }
        rounds[round].push_back(i);
        namesInRound[round].insert(name);
    }
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        const std::filesystem::path folder = staging.path() / std::to_string(r + 1);
        std::error_code ec;
        std::filesystem::create_directory(folder, ec);
        Devices some;
        for (const std::size_t i : rounds[r]) some.push_back(devices[i]);
        const std::vector<JobStatus> done = ec ? std::vector<JobStatus>() : exportJob(some, folder);
        for (std::size_t k = 0; k < rounds[r].size(); ++k) {
            const std::size_t i = rounds[r][k];
            // If the folder could not be made, or the job returned too few statuses, the devices
            // left without one count as failed.
            statuses[i] = k < done.size() ? done[k] : JobStatus::Failed;
            exported[i] = exportPath(*devices[i], folder, JobKind::ConfigExport).value_or("");
        }
    }
    // The exported files lie under `staging`, so they are recorded while it is still in scope.
    return recordBackup(*repository_, devices, statuses, exported);
}

}  // namespace nimbrel
