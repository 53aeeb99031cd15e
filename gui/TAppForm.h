#pragma once
// The main window: the device list, the commands of the menu, toolbar and pop-up menu, the
// docked information window, and the search that ties the discovery engine together.

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/discovery/DiscoveryController.h"
#include "engine/jobs/DefaultLoginSweep.h"
#include "engine/jobs/JobStatus.h"
#include "engine/list/CommandEnabling.h"
#include "engine/web/WebServices.h"
#include "gui/AppContext.h"
#include "gui/DirectLaunch.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;

namespace nimbrel {
class SerialModuleTransfer;
class UpgradeSequence;
}  // namespace nimbrel

namespace nimbrel::gui {

class DeviceEvents;
class DeviceListView;
class TAdvancedForm;
class TCustomizeListForm;
class TDynaForm;

class TAppForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TAppForm(AppContext& context, QWidget* parent = nullptr);
    ~TAppForm() override;

    /// What the window does once the login has passed: the log folder, the start record and the
    /// endpoints that keep listening. False when the program cannot go on.
    bool startUp();

    AppContext& context() { return context_; }
    DiscoveryController& discovery() { return *discovery_; }
    DeviceListView& deviceList() { return *deviceList_; }
    TDynaForm& dynaForm() { return *dynaForm_; }
    TAdvancedForm& advancedForm() { return *advancedForm_; }
    TCustomizeListForm& customizeListForm() { return *customizeListForm_; }
    /// The command named `name` (its object name), for tests and tools that drive the window.
    QAction* action(const QString& name) const;
    const CommandStates& commandStates() const { return states_; }

    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    void setRefreshOnSelect(bool on) { refreshOnSelect_ = on; }
    /// Where the sweep window gets its workers; the engine's threads when not set.
    void setSweepWorkers(std::function<std::unique_ptr<SweepWorkers>()> make) {
        sweepWorkers_ = std::move(make);
    }

    /// Clears the list and starts one search; false when the endpoints could not be opened.
    bool startSearch(SearchMode mode, const std::string& target);
    /// Stops the discovery endpoints behind the "Processing" window.
    void waitForUdpStop();
    /// The default-login sweep over the registry of a search that found devices.
    void runDefaultLogin(SearchMode registry);

    // Commands.
    void searchAction();
    void updateListAction();
    void updateDeviceCustomAction();
    void enableFunction();
    void refreshAction();
    void refreshAllAction();
    void dynaFormUpdateAction();
    void webAction(bool https);
    void telnetAction();
    void rebootDeviceAction();
    void upgradeAction();
    /// Reboots `devices` through `sequence` behind the countdown; true when it ran out and the
    /// search is due. The reboots outlive a closed countdown.
    bool rebootAfterUpgrade(std::unique_ptr<UpgradeSequence> sequence, const Devices& devices);
    UpgradeSequence* upgradeSequence() { return upgradeSequence_.get(); }
    /// "Locate": the first selected device signals while its window is open.
    void locateAction();
    void unlockAction();
    /// "Assign IP": the single-device dialog, the per-interface one, or the multi-device window,
    /// by the selection.
    void assignIpAction();
    /// Fetches the network documents of the selected devices that describe their interfaces,
    /// behind the job window; true when every one of them succeeded (or there was none).
    bool getDevicesNetworkInfo();
    /// Web jobs. Kind 0 configuration, 2 diagnostic script (import), 3 device information (export).
    void importConfiguration(int kind);
    void exportConfiguration(int kind);
    void syncTimeAction();
    void viewDiagnosticResults();
    /// Starts a web job over `devices` and shows its job window; `file` is the file to import or
    /// the folder to export into.
    /// Runs the web job in its window to the end; each device's final status.
    std::vector<JobStatus> multiDeviceConfiguration(JobKind jobType, Devices devices,
                                                    const std::filesystem::path& file);
    /// Where the file and folder choices of the web jobs come from; a test puts its own here.
    void setFileChooser(std::function<QString(const QString& filter)> choose) { chooseFile_ = std::move(choose); }
    void setFolderChooser(std::function<QString()> choose) { chooseFolder_ = std::move(choose); }
    WebServices& webServices() { return *web_; }
    /// The web side the jobs use; a test puts its own stand-in here.
    void setWebServices(std::unique_ptr<WebServices> web) { web_ = std::move(web); }
    /// "File -> Export List...": asks for a file, then exportList().
    void exportListAction();
    /// Writes the list as shown to `file`, JSON for a ".json" name and CSV otherwise; a warning
    /// when it cannot be written.
    bool exportList(const std::filesystem::path& file);
    /// The status bar's line: devices listed, logged in, and when the last search ended.
    void updateListStatus();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Widens the window to its shown columns, unless it took its place from the last run.
    void fitWidthToColumns();
    /// Esc in the filter box clears it.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* addAction(const char* name, const QString& text, void (TAppForm::*handler)());
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void onSelectionChanged();
    void onDevicesChanged();
    void onListClicked();
    void onListDoubleClicked();
    void onArrowKey();
    void runJob(JobKind jobType, Devices devices);
    /// The processing window over a module transfer; false (the reason shown) unless it succeeded.
    bool waitForModule(SerialModuleTransfer& transfer, int tickLimit);
    void exportToSerialModule(const std::string& port, const DevicePtr& device);

    AppContext& context_;
    std::unique_ptr<DiscoveryController> discovery_;
    DeviceListView* deviceList_;
    TDynaForm* dynaForm_;
    TAdvancedForm* advancedForm_;
    TCustomizeListForm* customizeListForm_;
    /// Every command of the menus, toolbar and pop-up menu.
    struct Actions {
        QAction* search = nullptr;
        QAction* searchEx = nullptr;
        QAction* searchIp = nullptr;
        QAction* searchRange = nullptr;
        QAction* http = nullptr;
        QAction* https = nullptr;
        QAction* web = nullptr;  // the toolbar's, following the last of http/https
        QAction* telnet = nullptr;
        QAction* syncTime = nullptr;
        QAction* reboot = nullptr;
        QAction* locate = nullptr;
        QAction* assignIp = nullptr;
        QAction* unlock = nullptr;
        QAction* upgrade = nullptr;
        QAction* configExport = nullptr;
        QAction* configImport = nullptr;
        QAction* backup = nullptr;
        QAction* history = nullptr;
        QAction* diagnosticsImport = nullptr;
        QAction* diagnosticsView = nullptr;
        QAction* deviceInfoExport = nullptr;
        QAction* refresh = nullptr;
        QAction* refreshAll = nullptr;
        QAction* manage = nullptr;
        QAction* exportList = nullptr;
        QAction* exit = nullptr;
        QAction* selectAll = nullptr;
        QAction* utilityLogin = nullptr;
        QAction* deviceLogin = nullptr;
        QAction* advanced = nullptr;
        QAction* customizeList = nullptr;
        QAction* eventLog = nullptr;
        QAction* about = nullptr;
    };
    Actions actions_;
    QMenu* webMenu_ = nullptr;
    QMenu* searchExMenu_ = nullptr;
    QMenu* popupMenu_ = nullptr;
    std::vector<QMenu*> webSubmenus_;
    std::vector<QMenu*> configMenus_;
    QMenu* troubleMenu_ = nullptr;
    CommandStates states_;
    Launcher launcher_ = launchDetached;
    std::function<std::unique_ptr<SweepWorkers>()> sweepWorkers_;
    bool firstShow_ = true;
    bool placeRestored_ = false;  // the window took its place from the last run
    QLabel* listStatus_ = nullptr;
    QLineEdit* filter_ = nullptr;
    std::string lastSearchEnded_;
    bool refreshOnSelect_ = true;
    DeviceEvents* deviceEvents_ = nullptr;
    std::unique_ptr<WebServices> web_;
    std::function<QString(const QString&)> chooseFile_;
    std::function<QString()> chooseFolder_;
    std::string pendingTftpServer_;
    // The last upgrade, kept for its reboots; its end waits for them.
    std::unique_ptr<UpgradeSequence> upgradeSequence_;
};

}  // namespace nimbrel::gui
