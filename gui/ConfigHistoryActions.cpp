#include "gui/ConfigHistoryActions.h"

#include "engine/device/ZrnDevice.h"
#include "engine/history/BackupRun.h"
#include "engine/history/ConfigBackup.h"
#include "engine/history/ConfigRepository.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "gui/THistoryForm.h"
#include "platform/FileReplace.h"
#include "platform/PrivateTempFolder.h"

namespace nimbrel::gui {

std::filesystem::path backupRepositoryFolder(const AppContext& context) {
    return context.dataFolder / "backups";
}

void backUpDevices(const AppContext& context, const Devices& devices, const JobLauncher& launch) {
    if (devices.empty()) {
        context.prompter.warning("Please search for devices first.", "Warning");
        return;
    }
    // The repository is checked and held before any device is contacted.
    std::string problem;
    const auto backup = BackupRun::begin(backupRepositoryFolder(context), problem);
    if (!backup) {
        context.prompter.warning(problem, "Back Up");
        return;
    }
    const BackupOutcome outcome =
        backup->run(devices, [&launch](const Devices& some, const std::filesystem::path& folder) {
            return launch(JobKind::ConfigExport, some, folder);
        });
    if (!outcome.problem.empty()) {
        context.prompter.warning(outcome.problem, "Back Up");
        return;
    }
    std::string text = outcome.summary() + ".";
    text += outcome.commitId.empty() ? "\nNothing changed: no new version was kept."
                                     : "\nKept as version " + outcome.commitId.substr(0, 12) + ".";
    for (const BackupRow& row : outcome.rows) {
        if (row.result == BackupRow::Result::Failed)
            text += "\n" + row.address + "  " + row.mac + ": " + row.reason;
    }
    if (outcome.count(BackupRow::Result::Failed) > 0) {
        context.prompter.warning(text, "Back Up");
    } else {
        context.prompter.information(text, "Back Up");
    }
}

void showDeviceHistory(QWidget* parent, const AppContext& context, const DevicePtr& device,
                       const JobLauncher& launch) {
    if (!device) {
        context.prompter.warning("Please choose one device!!", "Error");
        return;
    }
    std::string problem;
    const auto repository =
        ConfigRepository::open(backupRepositoryFolder(context), ConfigRepository::Mode::Read, problem);
    if (!repository) {
        context.prompter.warning(problem, "History");
        return;
    }
    const auto stem = backupStem(*device);
    if (!stem) {
        context.prompter.warning("The device's MAC address text is not a MAC address: it has no history.",
                                 "History");
        return;
    }
    THistoryForm form(
        *repository, *stem, context.prompter,
        [&](const std::string& config) {
            PrivateTempFolder staging("nimbrel-restore");
            const std::filesystem::path file = staging.path() / "restore.ini";
            if (!staging.valid() || !replaceFileWhole(file, config)) {
                context.prompter.warning("The version cannot be written to a work file.",
                                         "Restore This Version");
                return;
            }
            launch(JobKind::ConfigImport, {device}, file);
        },
        parent);
    form.exec();
}

}  // namespace nimbrel::gui
