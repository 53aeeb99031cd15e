#pragma once
// The configuration menu's "Back Up" and "History...": the backup repository in the data folder,
// filled through the export job window and restored from through the import job window.

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/device/DevicePtr.h"
#include "engine/jobs/JobStatus.h"
#include "gui/AppContext.h"

namespace nimbrel::gui {

/// Runs a web job over the devices in the job window until the user closes it.
using JobLauncher =
    std::function<std::vector<JobStatus>(JobKind kind, Devices devices, const std::filesystem::path& file)>;

/// The repository "Back Up" and "History..." use.
std::filesystem::path backupRepositoryFolder(const AppContext& context);

/// Exports the devices into the repository, one commit with what changed; tells what happened.
void backUpDevices(const AppContext& context, const Devices& devices, const JobLauncher& launch);

/// The device's history window; a version restored goes through the import job.
void showDeviceHistory(QWidget* parent, const AppContext& context, const DevicePtr& device,
                       const JobLauncher& launch);

}  // namespace nimbrel::gui
