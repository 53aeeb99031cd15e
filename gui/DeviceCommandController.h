#pragma once
// What the main window's device commands do with the selected devices: refresh, web and telnet,
// reboot, locate, unlock, upgrade, Assign IP, the web jobs (configuration, diagnostics, time,
// backups) and the serial module. The window owns the list, the menus and the panes; this tells
// it, by signals, what it has to show again afterwards.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/JobStatus.h"
#include "engine/web/WebServices.h"
#include "gui/AppContext.h"
#include "gui/ConfigHistoryActions.h"
#include "gui/DirectLaunch.h"

class QWidget;

namespace nimbrel {
class SerialModuleTransfer;
}  // namespace nimbrel

namespace nimbrel::gui {

class DeviceListView;
class LocateRunner;
class UpgradeRunner;

class DeviceCommandController : public QObject {
    Q_OBJECT
  public:
    /// `window` parents the commands' windows; `list` holds the selection they act on.
    DeviceCommandController(AppContext& context, DeviceListView& list, QWidget* window);
    ~DeviceCommandController() override;

    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    /// Where the file and folder choices of the web jobs come from; a test puts its own here.
    void setFileChooser(std::function<QString(const QString& filter)> choose) {
        chooseFile_ = std::move(choose);
    }
    void setFolderChooser(std::function<QString()> choose) { chooseFolder_ = std::move(choose); }
    WebServices& webServices() { return *web_; }
    /// The web side the jobs use; a test puts its own stand-in here.
    void setWebServices(std::unique_ptr<WebServices> web) { web_ = std::move(web); }

    /// Asks the one selected device for its information behind the query window.
    void refreshAction();
    void refreshAllAction();
    void webAction(bool https);
    void telnetAction();
    void rebootDeviceAction();
    /// "Locate": the first selected device signals while its window is open.
    void locateAction();
    void unlockAction();
    void upgradeAction();
    /// Has `runner`'s job reboot `devices` behind the countdown; true when it ran out and the
    /// search is due (the caller tells the job once it has searched). The reboots outlive a
    /// closed countdown.
    bool rebootAfterUpgrade(std::unique_ptr<UpgradeRunner> runner, const Devices& devices);
    UpgradeRunner* upgradeRunner() { return upgradeRunner_.get(); }
    /// "Assign IP": the single-device dialog, the per-interface one, or the multi-device window,
    /// by the selection.
    void assignIpAction();
    /// Fetches the network documents of the selected devices that describe their interfaces,
    /// behind the job window; true when every one of them succeeded (or there was none).
    bool getDevicesNetworkInfo();
    /// Web jobs. Kind 0 configuration, 2 diagnostic script (import), 3 device information (export).
    void importConfiguration(int kind);
    void exportConfiguration(int kind);
    /// Asks first, then sets the selected devices' clocks to this computer's.
    void syncTimeAction();
    void viewDiagnosticResults();
    /// "Back Up": the selected devices' configurations (all when none is selected) into history.
    void backUpAction();
    /// "History...": the one selected device's history, or every device's.
    void historyAction();
    /// "Event Log...": the log, opened at the first selected device.
    void eventLogAction();
    /// Runs the web job over `devices` in its window to the end; each device's final status.
    /// `file` is the file to import or the folder to export into.
    std::vector<JobStatus> multiDeviceConfiguration(JobKind jobType, Devices devices,
                                                    const std::filesystem::path& file);

  signals:
    /// The overview pane is to show the selected device again.
    void overviewDue();
    /// The list is to follow the registry; `refreshOnNextSelect` as for a search.
    void listDue(bool refreshOnNextSelect);
    /// Devices were unlocked: their rows and the command enabling are due.
    void unlocked();
    void searchRequested();
    void statusMessage(const QString& text, int timeoutMs);

  private:
    /// Queries the device again; the overview and its row show the answer.
    void queryAndShow(const DevicePtr& device);
    /// The Assign IP dialog for the selection; true when a device confirmed a change.
    bool assignIpDialog();
    void runJob(JobKind jobType, Devices devices);
    /// The processing window over a module transfer; false (the reason shown) unless it succeeded.
    bool waitForModule(SerialModuleTransfer& transfer, int tickLimit);
    void exportToSerialModule(const std::string& port, const DevicePtr& device);
    /// Opens `command` (built for the device's address) for the first selected device.
    /// Web jobs for the backup repository's commands.
    JobLauncher jobLauncher();
    void launchForFirstSelected(
        const std::function<std::optional<LaunchCommand>(const std::string& ip)>& command);

    AppContext& context_;
    DeviceListView& list_;
    QWidget* window_;
    Launcher launcher_ = launchDetached;
    std::unique_ptr<WebServices> web_;
    std::function<QString(const QString&)> chooseFile_;
    std::function<QString()> chooseFolder_;
    std::string pendingTftpServer_;
    // The last upgrade, kept for its reboots; its end waits for them.
    std::unique_ptr<UpgradeRunner> upgradeRunner_;
    /// Locates whose window closed, kept until their "off" command's outcome is audited.
    std::vector<std::unique_ptr<LocateRunner>> endedLocates_;
};

}  // namespace nimbrel::gui
