#include "gui/DeviceCommandController.h"

#include <QDialog>
#include <QWidget>
#include <utility>

#include "engine/EventLog.h"
#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/list/DeviceList.h"
#include "engine/module/SerialModuleTransfer.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "engine/upgrade/UpgradeSession.h"
#include "engine/web/THttpClientThread.h"
#include "gui/ConfigHistoryActions.h"
#include "gui/DeviceListView.h"
#include "gui/FolderMemory.h"
#include "gui/LocateRunner.h"
#include "gui/QueryInfoRunner.h"
#include "gui/RefreshAllRunner.h"
#include "gui/TAssignIPForm.h"
#include "gui/TAssignIpDynamicUi.h"
#include "gui/TDynamicMultiAssignIPForm.h"
#include "gui/TEventLogForm.h"
#include "gui/TImportExportConfirmForm.h"
#include "gui/TJobForm.h"
#include "gui/TLocateForm.h"
#include "gui/TProcessForm.h"
#include "gui/TQueryInfoFrom.h"
#include "gui/TUnLockForm.h"
#include "gui/TUpgradingForm.h"
#include "gui/TUploadForm.h"
#include "gui/TWaitRebootForm.h"
#include "gui/UpgradeRunner.h"

namespace nimbrel::gui {

DeviceCommandController::DeviceCommandController(AppContext& context, DeviceListView& list, QWidget* window)
    : context_(context),
      list_(list),
      window_(window),
      web_(makeWebServices(context.manager.settings(), context.dataFolder)),
      chooseFile_([window, folders = FolderMemory(context.store)](const QString& filter) {
          return folders.openFile(window, "Open", filter);
      }),
      chooseFolder_([window, folders = FolderMemory(context.store)] {
          return folders.folder(window, "Select Folder");
      }) {}

// Defaulted here, where UpgradeSequence and WebServices are complete types, as a unique_ptr to
// them needs when it is destroyed.
DeviceCommandController::~DeviceCommandController() = default;

void DeviceCommandController::refreshAction() {
    const auto devices = list_.selectedDevices();
    if (devices.size() != 1 || list_.selectedRowsInOrder().size() != 1 || context_.mode.searchOnly) return;
    queryAndShow(devices.front());
}

void DeviceCommandController::queryAndShow(const DevicePtr& device) {
    if (device->locked) {
        emit overviewDue();
        return;
    }
    TQueryInfoFrom window(window_);
    QueryInfoRunner runner(device);
    connect(&runner, &QueryInfoRunner::finished, &window, [this, &window](bool timedOut) {
        if (timedOut) context_.prompter.warning(messageText(msg::kQueryInfoFailed), "Warning");
        if (window.isVisible()) window.accept();
    });
    runner.start();
    window.exec();
    runner.stop();
    device->stopTcpClient();
    emit overviewDue();
    list_.refreshRow(*device);
}

void DeviceCommandController::refreshAllAction() {
    // Looks at every row of the list, not just the selection, as the runner works from the whole
    // manager.
    if (hasDuplicateAddresses(listRows(context_.manager))) {
        context_.prompter.warning(messageText(msg::kRefreshAllDuplicateIps), "Warning");
        return;
    }
    TQueryInfoFrom window(window_);
    RefreshAllRunner runner(context_.manager);
    connect(&runner, &RefreshAllRunner::finished, &window, [&window] {
        if (window.isVisible()) window.accept();
    });
    runner.start();
    window.exec();
    runner.stop();
    emit listDue(true);
}

// Shared by the web and telnet commands: the callback turns the address into a command to launch
// and returns nothing when it cannot, which becomes a status message.
void DeviceCommandController::launchForFirstSelected(
    const std::function<std::optional<LaunchCommand>(const std::string& ip)>& command) {
    const DevicePtr device = list_.firstSelectedDevice();
    if (!device) return;
    context_.manager.pinDevicePath(*device);
    if (const auto launch = command(device->currentIp())) {
        launcher_(*launch);
    } else {
        emit statusMessage("The device's address is not a dotted IPv4 address.", 5000);
    }
}

void DeviceCommandController::webAction(bool https) {
    launchForFirstSelected([https](const std::string& ip) { return webCommand(ip, https); });
}

void DeviceCommandController::telnetAction() {
    launchForFirstSelected([](const std::string& ip) { return telnetCommand(ip, terminalProgram()); });
}

void DeviceCommandController::runJob(JobKind jobType, Devices devices) {
    TJobForm window(context_.manager, context_.session, jobType, std::move(devices), {}, nullptr, window_);
    window.start();
    window.exec();
}

void DeviceCommandController::rebootDeviceAction() {
    if (!context_.prompter.question("Are you sure to reboot device(s)?", "Message")) return;
    runJob(JobKind::Reboot, list_.selectedDevices());
}

void DeviceCommandController::locateAction() {
    // With several rows selected only the first device signals.
    const DevicePtr device = list_.firstSelectedDevice();
    if (!device) return;
    TLocateForm window(device, context_.prompter, window_);
    window.exec();
    // The "off" command goes out as the window closes; its outcome reaches the audit trail later.
    std::erase_if(endedLocates_,
                  [](const std::unique_ptr<LocateRunner>& runner) { return runner->settled(); });
    if (auto runner = window.takeRunner()) endedLocates_.push_back(std::move(runner));
}

void DeviceCommandController::upgradeAction() {
    const Devices devices = list_.selectedDevices();
    if (devices.empty()) return;
    if (const auto refusal = UpgradeSession::refuseDuplicateAddresses(devices)) {
        context_.prompter.warning(*refusal, "Warning");
        return;
    }
    // One image rarely fits several models: the user says so first, knowing which.
    if (const auto models = UpgradeRollout::mixedModels(devices); !models.empty()) {
        std::string named;
        for (const auto& [model, count] : models)
            named += (named.empty() ? "" : ", ") + model + " (" + std::to_string(count) + ")";
        if (!context_.prompter.question("The selected devices are of different models: " + named +
                                            ". Load one firmware file into all of them?",
                                        "Confirm"))
            return;
    }
    FirmwareFile file;
    UpgradeRollout::Options options;
    {
        TUploadForm upload(context_.prompter, window_);
        upload.setFolderMemory(FolderMemory(context_.store));
        if (upload.exec() != QDialog::Accepted || !upload.chosenFile()) return;
        file = *upload.chosenFile();
        options = upload.rolloutOptions();
    }
    const Settings& settings = context_.manager.settings();
    options.waits = {std::chrono::seconds(settings.connectTimeout),
                     std::chrono::seconds(settings.upgradeTimeout)};
    options.reboot = UpgradeRollout::Reboot::Chosen;
    options.historyFolder = context_.dataFolder;
    auto runner = std::make_unique<UpgradeRunner>(context_.manager, file, devices, options);
    Devices rebootList;
    {
        TUpgradingForm upgrading(*runner, context_.prompter, window_);
        UpgradeRunner* job = runner.get();
        connect(&upgrading, &TUpgradingForm::searchWanted, this, [this, job] {
            emit searchRequested();
            job->rollout().searched(true);
        });
        if (upgrading.exec() != QDialog::Accepted) return;
        rebootList = upgrading.rebootList();
    }
    if (!rebootAfterUpgrade(std::move(runner), rebootList)) return;
    emit searchRequested();
    if (upgradeRunner_) upgradeRunner_->rollout().searched(true);
}

bool DeviceCommandController::rebootAfterUpgrade(std::unique_ptr<UpgradeRunner> runner,
                                                 const Devices& devices) {
    runner->rollout().rebootChosen(devices);
    TWaitRebootForm wait(*runner, TWaitRebootForm::kSeconds, window_);
    const bool searchAfter = wait.exec() == QDialog::Accepted;
    // Closing the countdown skips the search only: the job is kept until the next upgrade or the
    // window's end, so every reboot is sent.
    if (!searchAfter) runner->rollout().cancel();
    upgradeRunner_ = std::move(runner);
    return searchAfter;
}

void DeviceCommandController::unlockAction() {
    const auto devices = list_.selectedDevices();
    if (devices.empty()) return;
    if (const int refusal = checkUnlockSelection(devices)) {
        context_.prompter.warning(messageText(refusal), "Warning");
        return;
    }
    TUnLockForm form(window_);
    if (form.exec() != QDialog::Accepted) return;
    applyUnlockLogin(context_.manager, devices, form.userName(), form.password());
    runJob(JobKind::Unlock, devices);
    emit unlocked();
    if (hasDuplicateAddresses(listRows(context_.manager))) {
        context_.prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
}

bool DeviceCommandController::getDevicesNetworkInfo() {
    Devices described;
    for (const int row : list_.selectedRowsInOrder()) {
        const DevicePtr device = list_.deviceAt(row);
        if (device && device->hasCapability(capability::kInterfaceDescription)) described.push_back(device);
    }
    if (described.empty()) return true;
    TJobForm window(context_.manager, context_.session, JobKind::NetworkInfo, std::move(described),
                    webJobWorker(*web_), web_.get(), window_);
    window.setCloseWhenAllSucceeded(true);
    window.start();
    // A job done before the window could show needs no window.
    if (!window.allSucceeded()) window.exec();
    return window.allSucceeded();
}

void DeviceCommandController::assignIpAction() {
    if (!assignIpDialog()) return;
    // The overview came from the old address: the device is asked again at its confirmed new one
    // (after the search it may have asked for, which leaves no row selected). A hidden window
    // shows no overview to bring up to date.
    const DevicePtr first = list_.firstSelectedDevice();
    if (first && !context_.mode.searchOnly && window_ != nullptr && window_->isVisible()) queryAndShow(first);
}

bool DeviceCommandController::assignIpDialog() {
    const std::vector<int> rows = list_.selectedRowsInOrder();
    if (rows.empty()) return false;
    bool assigned = false;
    const auto wire = [this, &assigned](auto& dialog) {
        connect(&dialog, &std::remove_reference_t<decltype(dialog)>::assigned, this, [this, &assigned] {
            assigned = true;
            for (const DevicePtr& device : list_.selectedDevices()) list_.refreshRow(*device);
        });
        connect(&dialog, &std::remove_reference_t<decltype(dialog)>::searchRequested, this,
                &DeviceCommandController::searchRequested);
    };
    if (rows.size() == 1) {
        const DevicePtr device = list_.deviceAt(rows.front());
        if (!device) {
            context_.prompter.warning("Please choose one device!!", "Error");
            return false;
        }
        if (!device->hasCapability(capability::kInterfaceDescription)) {
            TAssignIPForm form(context_.manager, context_.prompter, device, window_);
            wire(form);
            form.exec();
            return assigned;
        }
        if (!getDevicesNetworkInfo() || device->webRecord().runningNetworkInfoText.empty()) {
            context_.prompter.warning("Load network information failed!!", "Error");
            return false;
        }
        TAssignIpDynamicUi form(context_.manager, context_.prompter, device, window_);
        wire(form);
        form.exec();
        return assigned;
    }
    if (!getDevicesNetworkInfo()) return false;
    Devices selected;
    for (const int row : rows) selected.push_back(list_.deviceAt(row));
    TDynamicMultiAssignIPForm form(context_.manager, context_.session, context_.prompter, std::move(selected),
                                   window_);
    wire(form);
    form.exec();
    return assigned;
}

std::vector<JobStatus> DeviceCommandController::multiDeviceConfiguration(JobKind jobType, Devices devices,
                                                                         const std::filesystem::path& file) {
    // The TFTP server chosen for a diagnostic script goes with this job only.
    WebJobParameters parameters{file, std::exchange(pendingTftpServer_, std::string())};
    TJobForm window(context_.manager, context_.session, jobType, std::move(devices),
                    webJobWorker(*web_, std::move(parameters)), web_.get(), window_);
    if (chooseFolder_) window.setFolderChooser(chooseFolder_);
    window.start();
    window.exec();
    return window.shownStatuses();
}

bool DeviceCommandController::waitForModule(SerialModuleTransfer& transfer, int tickLimit) {
    {
        TProcessForm process(context_.prompter, window_);
        process.setText(QString::fromUtf8(messageText(msg::kAccessingSerialModule)));
        process.waitForWorker(
            context_.session, [&transfer] { return transfer.done(); }, tickLimit);
        process.exec();
    }
    // A wait that ran out ends the transfer; what it had reached by then decides.
    transfer.stop();
    if (transfer.result() == SerialModuleTransfer::Result::Success) return true;
    context_.prompter.warning(transfer.message(), "Warning");
    return false;
}

void DeviceCommandController::exportToSerialModule(const std::string& port, const DevicePtr& device) {
    SerialModuleTransfer transfer(port);
    transfer.startExport(context_.manager, device, *web_);
    if (waitForModule(transfer, module_text::kExportTicks))
        context_.prompter.information(transfer.message(), "Message");
}

// A kind of 2 opens the form for a diagnostic script, any other value for a configuration. After
// that the target picked in the form, not kind, decides the job.
void DeviceCommandController::importConfiguration(int kind) {
    using Form = TImportExportConfirmForm;
    Form form(kind == 2 ? Form::Use::DiagnosticImport : Form::Use::ConfigImport, window_);
    if (form.exec() != QDialog::Accepted) return;
    JobKind jobType = JobKind::ConfigImport;
    QString file;
    switch (form.selectedTarget()) {
        case Form::kFile:
            file = chooseFile_("ini files (*.ini *.INI)");
            if (file.isEmpty()) return;
            break;
        case Form::kSerialModule: {
            // The file read from the module lives as long as the transfer, past the job.
            SerialModuleTransfer transfer(form.portPath().toStdString());
            transfer.startImport();
            if (!waitForModule(transfer, module_text::kImportTicks)) return;
            context_.prompter.information(transfer.message(), "Message");
            multiDeviceConfiguration(JobKind::ConfigImport, list_.selectedDevices(),
                                     *transfer.configurationFile());
            return;
        }
        case Form::kDiagnostic:
            file = chooseFile_("AES files (*.aes *.AES)");
            if (file.isEmpty()) return;
            // No return lies between here and the multiDeviceConfiguration call that takes the
            // value, so it cannot be left over for another job.
            if (form.tftpServerChecked()) pendingTftpServer_ = form.tftpServerText().toStdString();
            jobType = JobKind::DiagnosticsImport;
            break;
        default:
            return;
    }
    multiDeviceConfiguration(jobType, list_.selectedDevices(), file.toStdString());
}

void DeviceCommandController::exportConfiguration(int kind) {
    using Form = TImportExportConfirmForm;
    const Devices devices = list_.selectedDevices();
    if (devices.empty()) {
        context_.prompter.warning("Please select one device.", "Warning");
        return;
    }
    Form form(kind == 3 ? Form::Use::DeviceInfoExport : Form::Use::ConfigExport, window_);
    if (form.exec() != QDialog::Accepted) return;
    JobKind jobType = JobKind::ConfigExport;
    switch (form.selectedTarget()) {
        case Form::kSerialModule:
            // The module export handles one device at a time; the list is not empty here, so
            // front() is valid.
            if (devices.size() < 2) {
                exportToSerialModule(form.portPath().toStdString(), devices.front());
            } else {
                context_.prompter.warning(module_text::kTooManyDevices, "Warning");
            }
            return;
        case Form::kFile:
            break;
        case Form::kDeviceInfo:
            jobType = JobKind::DeviceInfoExport;
            break;
        default:
            return;
    }
    const QString folder = chooseFolder_();
    // A null string is a cancelled dialog and ends quietly; a string that is empty but not null
    // gets the warning.
    if (folder.isNull()) return;
    if (folder.isEmpty()) {
        context_.prompter.warning("Please select one folder.", "Warning");
        return;
    }
    multiDeviceConfiguration(jobType, devices, folder.toStdString());
}

void DeviceCommandController::syncTimeAction() {
    if (!context_.prompter.question("Are you sure synchronizing local time to select devices?", "Message"))
        return;
    // No file is involved, so the path stays empty. The time is read for each device in
    // runTimeSyncJob, not once here.
    multiDeviceConfiguration(JobKind::TimeSync, list_.selectedDevices(), {});
}

void DeviceCommandController::viewDiagnosticResults() {
    const Devices devices = list_.selectedDevices();
    if (devices.empty()) {
        context_.prompter.warning("Please select one device.", "Warning");
        return;
    }
    // The thread only sets Success for this kind; asking the devices is left to the job window.
    multiDeviceConfiguration(JobKind::DiagnosticsView, devices, {});
}

// The launcher keeps a plain this and must not outlive the controller. backUpDevices and
// showDeviceHistory call it only before they return, and both depend on its blocking until the job
// window is closed.
JobLauncher DeviceCommandController::jobLauncher() {
    return [this](JobKind kind, Devices devices, const std::filesystem::path& file) {
        return multiDeviceConfiguration(kind, std::move(devices), file);
    };
}

void DeviceCommandController::backUpAction() {
    Devices devices = list_.selectedDevices();
    // No selection means every device the manager holds; backUpDevices warns if that list is empty
    // too.
    if (devices.empty()) devices = context_.manager.devices();
    backUpDevices(context_, devices, jobLauncher());
}

void DeviceCommandController::historyAction() {
    const Devices selected = list_.selectedDevices();
    // Several selected devices count as none: the null makes showDeviceHistory ask for one device.
    showDeviceHistory(window_, context_, selected.size() == 1 ? selected.front() : nullptr, jobLauncher());
}

void DeviceCommandController::eventLogAction() {
    const Devices selected = list_.selectedDevices();
    TEventLogForm form(context_.dataFolder / kLogFolderName,
                       selected.empty() ? std::string() : selected.front()->macText(), window_);
    form.exec();
}

}  // namespace nimbrel::gui
