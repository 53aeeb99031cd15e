#include "gui/TAppForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <mutex>
#include <utility>

#include "engine/EventLog.h"
#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/list/DeviceList.h"
#include "engine/list/ListExport.h"
#include "engine/module/SerialModuleTransfer.h"
#include "engine/upgrade/UpgradeSequence.h"
#include "engine/upgrade/UpgradeSession.h"
#include "engine/web/THttpClientThread.h"
#include "gui/ConfigHistoryActions.h"
#include "gui/DeviceEvents.h"
#include "gui/DeviceListView.h"
#include "gui/Icons.h"
#include "gui/QueryInfoRunner.h"
#include "gui/RefreshAllRunner.h"
#include "gui/TAboutForm.h"
#include "gui/TAdvancedForm.h"
#include "gui/TAssignIPForm.h"
#include "gui/TAssignIpDynamicUi.h"
#include "gui/TChangePwdForm.h"
#include "gui/TCustomizeListForm.h"
#include "gui/TCustomizeZrnPwdForm.h"
#include "gui/TDefaultLoginForm.h"
#include "gui/TDynaForm.h"
#include "gui/TDynamicMultiAssignIPForm.h"
#include "gui/TEventLogForm.h"
#include "gui/TImportExportConfirmForm.h"
#include "gui/TJobForm.h"
#include "gui/TLocateForm.h"
#include "gui/TProcessForm.h"
#include "gui/TQueryInfoFrom.h"
#include "gui/TSearchIPForm.h"
#include "gui/TSearchRangeForm.h"
#include "gui/TSearchingForm.h"
#include "gui/TUnLockForm.h"
#include "gui/TUpgradingForm.h"
#include "gui/TUploadForm.h"
#include "gui/TWaitRebootForm.h"

namespace nimbrel::gui {

namespace {

QString text(int number) {
    const std::string_view t = messageText(number);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

constexpr int kStopDiscoveryTicks = 30;

}  // namespace

TAppForm::TAppForm(AppContext& context, QWidget* parent)
    : QMainWindow(parent),
      context_(context),
      discovery_(std::make_unique<DiscoveryController>(context.manager, context.prompter,
                                                       context.manager.settings())) {
    setObjectName("TAppForm");
    setWindowTitle(text(msg::kProductName));
    web_ = makeWebServices(context.manager.settings(), context.dataFolder);
    chooseFile_ = [this](const QString& filter) { return QFileDialog::getOpenFileName(this, "Open", {}, filter); };
    chooseFolder_ = [this] { return QFileDialog::getExistingDirectory(this, "Select Folder"); };
    auto* centre = new QWidget(this);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(2);
    filter_ = new QLineEdit(centre);
    filter_->setObjectName("edFilter");
    filter_->setPlaceholderText("Filter the list (Esc clears)");
    filter_->setClearButtonEnabled(true);
    centreLayout->addWidget(filter_);
    deviceList_ = new DeviceListView(context.manager, centre);
    deviceList_->setContextMenuPolicy(Qt::CustomContextMenu);
    centreLayout->addWidget(deviceList_);
    setCentralWidget(centre);
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        deviceList_->setFilter(text);
        // Rows the filter hides leave the selection.
        enableFunction();
    });
    filter_->installEventFilter(this);
    dynaForm_ = new TDynaForm(context.dataFolder, context.mode.searchOnly, this);
    addDockWidget(Qt::LeftDockWidgetArea, dynaForm_);
    dynaForm_->hide();
    statusBar()->setObjectName("StatusBar1");
    listStatus_ = new QLabel(this);
    listStatus_->setObjectName("lblListStatus");
    statusBar()->addPermanentWidget(listStatus_);

    buildActions();
    buildMenus();
    buildToolBar();

    advancedForm_ = new TAdvancedForm(context, this);
    customizeListForm_ = new TCustomizeListForm(context, *deviceList_, this);
    connect(customizeListForm_, &TCustomizeListForm::columnsChanged, this,
            &TAppForm::updateDeviceCustomAction);

    connect(deviceList_, &DeviceListView::selectedRowsChanged, this, &TAppForm::onSelectionChanged);
    connect(deviceList_, &QAbstractItemView::clicked, this, &TAppForm::onListClicked);
    connect(deviceList_, &QAbstractItemView::doubleClicked, this, &TAppForm::onListDoubleClicked);
    connect(deviceList_, &DeviceListView::arrowKeyReleased, this, &TAppForm::onArrowKey);
    connect(deviceList_, &DeviceListView::mouseEntered, this, [this] {
        if (!deviceList_->hasFocus()) deviceList_->setFocus();
    });
    connect(deviceList_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popupMenu_->popup(deviceList_->viewport()->mapToGlobal(at)); });

    // Rows and enabling follow the devices, whose lock state and answers change behind the list's back.
    deviceEvents_ = new DeviceEvents(context.manager, this);
    connect(deviceEvents_, &DeviceEvents::devicesChanged, this, &TAppForm::onDevicesChanged);
    enableFunction();
    resize(1000, 560);
    if (const auto place = context_.store.readWindowPlace()) {
        setGeometry(place->x, place->y, place->width, place->height);
        placeRestored_ = true;
    }
}

TAppForm::~TAppForm() = default;

QAction* TAppForm::action(const QString& name) const {
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

QAction* TAppForm::addAction(const char* name, const QString& caption, void (TAppForm::*handler)()) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    a->setIcon(commandIcon(name));
    a->setStatusTip(QString(caption).remove('&'));
    if (handler) connect(a, &QAction::triggered, this, handler);
    return a;
}

void TAppForm::buildActions() {
    actions_.search = addAction("SearchAction", "&Search", &TAppForm::searchAction);
    actions_.search->setStatusTip("Search for devices");
    actions_.searchEx = addAction("SearchExAction", "Sear&ch Ex", nullptr);
    QAction* single = actions_.searchIp = addAction("SearchIPAction", "Search IP", nullptr);
    QAction* range = actions_.searchRange = addAction("SearchRangeAction", "Search Range", nullptr);
    single->setCheckable(true);
    range->setCheckable(true);
    single->setChecked(true);
    auto* searchGroup = new QActionGroup(this);
    searchGroup->addAction(single);
    searchGroup->addAction(range);
    connect(single, &QAction::triggered, this, [this, single] {
        single->setChecked(true);
        TSearchIPForm form(*this);
        form.exec();
    });
    connect(range, &QAction::triggered, this, [this, range] {
        range->setChecked(true);
        TSearchRangeForm form(*this);
        form.exec();
    });
    connect(actions_.searchEx, &QAction::triggered, this,
            [this, single, range] { (single->isChecked() ? single : range)->trigger(); });

    QAction* http = actions_.http = addAction("WebAction", "HTTP", nullptr);
    QAction* https = actions_.https = addAction("HttpsAction", "HTTPS", nullptr);
    http->setCheckable(true);
    https->setCheckable(true);
    http->setChecked(true);
    auto* webGroup = new QActionGroup(this);
    webGroup->addAction(http);
    webGroup->addAction(https);
    connect(http, &QAction::triggered, this, [this] { webAction(false); });
    connect(https, &QAction::triggered, this, [this] { webAction(true); });
    actions_.web = addAction("tbWebAction", "&Web", nullptr);
    connect(actions_.web, &QAction::triggered, this, [this, http] { webAction(!http->isChecked()); });

    actions_.telnet = addAction("TelnetAction", "&Telnet", &TAppForm::telnetAction);
    actions_.syncTime = addAction("SyncTimeAction", "Sync. Time", nullptr);
    connect(actions_.syncTime, &QAction::triggered, this, [this] {
        if (context_.prompter.question("Are you sure synchronizing local time to select devices?",
                                       "Message")) {
            syncTimeAction();
        }
    });
    actions_.reboot = addAction("RebootDeviceAction", "&Reboot", &TAppForm::rebootDeviceAction);
    actions_.locate = addAction("LocateAction", "&Locate", &TAppForm::locateAction);
    actions_.assignIp = addAction("AssignIPAction", "Assig&n IP", nullptr);
    connect(actions_.assignIp, &QAction::triggered, this, &TAppForm::assignIpAction);
    actions_.unlock = addAction("UnLockAction", "&Unlock", &TAppForm::unlockAction);
    actions_.upgrade = addAction("UpgradeAction", "Up&grade", &TAppForm::upgradeAction);
    actions_.configExport = addAction("ConfigFileExportAction", "&Export", nullptr);
    connect(actions_.configExport, &QAction::triggered, this, [this] { exportConfiguration(0); });
    actions_.configImport = addAction("ConfigFileImportAction", "&Import", nullptr);
    connect(actions_.configImport, &QAction::triggered, this, [this] { importConfiguration(0); });
    const auto launchJob = [this](JobKind kind, Devices list, const std::filesystem::path& file) {
        return multiDeviceConfiguration(kind, std::move(list), file);
    };
    actions_.backup = addAction("BackupAction", "&Back Up", nullptr);
    actions_.backup->setStatusTip(
        "Keep the selected devices' configurations (all when none is selected) in history");
    connect(actions_.backup, &QAction::triggered, this, [this, launchJob] {
        Devices devices = deviceList_->selectedDevices();
        if (devices.empty()) devices = context_.manager.devices();
        backUpDevices(context_, devices, launchJob);
    });
    actions_.history = addAction("HistoryAction", "&History...", nullptr);
    connect(actions_.history, &QAction::triggered, this, [this, launchJob] {
        const Devices selected = deviceList_->selectedDevices();
        showDeviceHistory(this, context_, selected.size() == 1 ? selected.front() : nullptr, launchJob);
    });
    actions_.diagnosticsImport = addAction("Import2", "Import", nullptr);
    connect(actions_.diagnosticsImport, &QAction::triggered, this, [this] { importConfiguration(2); });
    actions_.diagnosticsView = addAction("Downlord1", "View Result", nullptr);
    connect(actions_.diagnosticsView, &QAction::triggered, this, &TAppForm::viewDiagnosticResults);
    actions_.deviceInfoExport = addAction("DeviceInfo1", "Export Device Info.", nullptr);
    connect(actions_.deviceInfoExport, &QAction::triggered, this, [this] { exportConfiguration(3); });
    actions_.refresh = addAction("RefreshAction", "&Refresh", &TAppForm::refreshAction);
    actions_.refreshAll = addAction("RefreshAllAction", "Refresh &All", &TAppForm::refreshAllAction);
    actions_.manage = addAction("Management", "&Manage", nullptr);
    actions_.manage->setVisible(false);
    actions_.exportList = addAction("ExportListAction", "&Export List...", &TAppForm::exportListAction);
    actions_.exportList->setStatusTip("Write the list as shown to a CSV or JSON file");
    actions_.exit = addAction("ExitAction", "E&xit", nullptr);
    connect(actions_.exit, &QAction::triggered, this, &QWidget::close);
    actions_.selectAll = addAction("SelectAll1", "Select All", nullptr);
    connect(actions_.selectAll, &QAction::triggered, this, [this] {
        deviceList_->setFocus();
        deviceList_->selectAll();
    });
    actions_.utilityLogin = addAction("optUtility", "Utility Login Options...", nullptr);
    connect(actions_.utilityLogin, &QAction::triggered, this, [this] {
        TChangePwdForm form(context_, this);
        form.exec();
    });
    actions_.deviceLogin = addAction("optZrn", "Login Options...", nullptr);
    connect(actions_.deviceLogin, &QAction::triggered, this, [this] {
        TCustomizeZrnPwdForm form(
            context_, [this] { searchAction(); }, this);
        form.exec();
    });
    actions_.advanced = addAction("optAdvanced", "Advanced Options...", nullptr);
    connect(actions_.advanced, &QAction::triggered, this, [this] { advancedForm_->exec(); });
    actions_.customizeList = addAction("optCustomList", "Customize List View...", nullptr);
    connect(actions_.customizeList, &QAction::triggered, this, [this] { customizeListForm_->exec(); });
    actions_.eventLog = addAction("optEventLog", "Event Log...", nullptr);
    connect(actions_.eventLog, &QAction::triggered, this, [this] {
        const Devices selected = deviceList_->selectedDevices();
        TEventLogForm form(context_.dataFolder / kLogFolderName,
                           selected.empty() ? std::string() : selected.front()->macText(), this);
        form.exec();
    });
    actions_.about = addAction("About1", "About...", nullptr);
    connect(actions_.about, &QAction::triggered, this, [this] {
        TAboutForm about(this);
        about.exec();
    });
}

void TAppForm::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("menu");
    QMenu* file = bar->addMenu("&File");
    file->addAction(actions_.exportList);
    file->addSeparator();
    file->addAction(actions_.exit);

    const auto searchExMenu = [this](QWidget* parent, const char* name) {
        auto* m = new QMenu("Sear&ch Ex", parent);
        m->setObjectName(name);
        m->addAction(actions_.searchIp);
        m->addAction(actions_.searchRange);
        return m;
    };
    const auto webMenu = [this](QWidget* parent, const char* name) {
        auto* m = new QMenu("&Web", parent);
        m->setObjectName(name);
        m->addAction(actions_.http);
        m->addAction(actions_.https);
        webSubmenus_.push_back(m);
        return m;
    };
    const auto configMenu = [this](QWidget* parent, const char* name) {
        auto* m = new QMenu("Config", parent);
        m->setObjectName(name);
        m->addAction(actions_.configExport);
        m->addAction(actions_.configImport);
        m->addSeparator();
        m->addAction(actions_.backup);
        m->addAction(actions_.history);
        configMenus_.push_back(m);
        return m;
    };
    const auto deviceCommands = [this, webMenu, configMenu, searchExMenu](QMenu* m, bool main) {
        m->addAction(actions_.search);
        m->addMenu(searchExMenu(m, main ? "mSearchIP" : "pSearchIP"));
        m->addSeparator();
        m->addMenu(webMenu(m, main ? "mWeb" : "pWeb"));
        m->addAction(actions_.telnet);
        m->addAction(actions_.locate);
        m->addAction(actions_.assignIp);
        m->addAction(actions_.unlock);
        m->addAction(actions_.upgrade);
        m->addAction(actions_.reboot);
        m->addSeparator();
        m->addAction(actions_.refresh);
        m->addAction(actions_.refreshAll);
        m->addSeparator();
        m->addMenu(configMenu(m, main ? "mConfig1" : "mConfig2"));
    };

    QMenu* device = bar->addMenu("&Device");
    deviceCommands(device, true);
    troubleMenu_ = device->addMenu("Troubleshooting");
    troubleMenu_->setObjectName("mTrouble");
    QMenu* diagnostics = troubleMenu_->addMenu("Diagnostics");
    diagnostics->addAction(actions_.diagnosticsImport);
    diagnostics->addAction(actions_.diagnosticsView);
    troubleMenu_->addAction(actions_.deviceInfoExport);
    device->addSeparator();
    device->addAction(actions_.selectAll);

    QMenu* tools = bar->addMenu("&Tools");
    tools->addAction(actions_.utilityLogin);
    tools->addAction(actions_.deviceLogin);
    tools->addAction(actions_.advanced);
    tools->addAction(actions_.customizeList);
    tools->addAction(actions_.eventLog);
    tools->addAction(actions_.manage);
    QMenu* help = bar->addMenu("&Help");
    help->addAction(actions_.about);

    popupMenu_ = new QMenu(this);
    popupMenu_->setObjectName("PopupMenuDevice");
    deviceCommands(popupMenu_, false);
    popupMenu_->addSeparator();
    popupMenu_->addAction(actions_.selectAll);

    searchExMenu_ = searchExMenu(this, "SearchIPItem");
    webMenu_ = webMenu(this, "WebItem");
}

void TAppForm::buildToolBar() {
    QToolBar* bar = addToolBar("Commands");
    bar->setObjectName("ToolBar1");
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    const Actions& a = actions_;
    const std::pair<QAction*, const char*> buttons[] = {
        {a.search, "ToolButton1"},      {a.searchEx, "tbSearchIP"}, {a.web, "tbWeb"},
        {a.telnet, "tbTelnet"},         {a.locate, "tbLocate"},     {a.assignIp, "tbAssignIP"},
        {a.unlock, "tbUnlock"},         {a.upgrade, "tbUpgrade"},   {a.configExport, "tbExport"},
        {a.configImport, "tbImport"},   {a.syncTime, "tbSynTime"},  {a.refresh, "tbRefresh"},
        {a.refreshAll, "tbRefreshAll"}, {a.exit, "ToolButton2"},
    };
    for (const auto& [command, buttonName] : buttons) {
        if (command == a.exit) bar->addSeparator();
        bar->addAction(command);
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(command));
        if (!button) continue;
        button->setObjectName(buttonName);
        button->setMinimumSize(64, 36);
        if (command == a.searchEx || command == a.web) {
            button->setMenu(command == a.searchEx ? searchExMenu_ : webMenu_);
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
}

bool TAppForm::startUp() {
    if (const auto error = context_.manager.eventLog().loadLogFileFolder(context_.dataFolder)) {
        context_.prompter.warning(*error, "Error");
        return false;
    }
    context_.manager.eventLog().writeLogRecord(composeLogRecord("000", "Nimbrel Tool Start."));
    return discovery_->openListeningEndpoints();
}

void TAppForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!firstShow_) return;
    firstShow_ = false;
    if (!context_.mode.searchOnly) dynaForm_->show();
    deviceList_->setFocus();
    deviceList_->buildColumnsAtShow(customizeListForm_->shownCaptions());
    if (!placeRestored_) fitWidthToColumns();
    if (!context_.mode.searchOnly && context_.store.readSearchOnStart()) {
        QTimer::singleShot(0, this, &TAppForm::searchAction);
    }
}

void TAppForm::fitWidthToColumns() {
    // Every shown column without a horizontal scroll bar, as far as the screen allows.
    const int list = deviceList_->horizontalHeader()->length() + deviceList_->verticalHeader()->width() +
                     2 * deviceList_->frameWidth() + deviceList_->verticalScrollBar()->sizeHint().width();
    // The window's width beside the list (the docked overview, margins) stays as laid out.
    int wanted = width() - centralWidget()->width() + list;
    if (const QScreen* screen = this->screen())
        wanted = std::min(wanted, screen->availableGeometry().width());
    if (wanted > width()) resize(wanted, height());
}

bool TAppForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !filter_->text().isEmpty()) {
        filter_->clear();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TAppForm::closeEvent(QCloseEvent* event) {
    const QRect place = normalGeometry();
    context_.store.storeWindowPlace({place.x(), place.y(), place.width(), place.height()});
    deviceList_->clearRows();
    context_.manager.stopAllDeviceThreads();
    context_.manager.clearBroadcastRegistry();
    context_.manager.clearTargetedRegistry();
    event->accept();
}

bool TAppForm::startSearch(SearchMode mode, const std::string& target) {
    deviceList_->clearRows();
    dynaForm_->clear();
    if (!discovery_->startSearch(mode, target)) {
        deviceList_->clearRows();
        return false;
    }
    return true;
}

void TAppForm::waitForUdpStop() {
    TProcessForm process(context_.prompter, this);
    process.waitForDiscoveryStop(*discovery_, kStopDiscoveryTicks);
    process.exec();
    lastSearchEnded_ = QTime::currentTime().toString("HH:mm:ss").toStdString();
}

void TAppForm::runDefaultLogin(SearchMode registry) {
    TDefaultLoginForm sweep(context_.manager, context_.prompter, sweepWorkers_ ? sweepWorkers_() : nullptr,
                            this);
    sweep.setRegistryMode(registry);
    sweep.exec();
}

void TAppForm::searchAction() {
    try {
        TSearchingForm searching(context_.manager, this);
        if (!startSearch(SearchMode::Broadcast, std::string())) return;
        searching.exec();
        waitForUdpStop();
        const bool sweepWanted = context_.manager.defaultLoginEnabled && !context_.mode.searchOnly;
        if (searchEnded(context_.manager, SearchMode::Broadcast, sweepWanted).sweep) {
            runDefaultLogin(SearchMode::Broadcast);
        }
        refreshOnSelect_ = true;
        updateListAction();
        const std::string hint = lockedDevicesHint(context_.manager, context_.mode.searchOnly);
        if (!hint.empty()) statusBar()->showMessage(QString::fromStdString(hint));
    } catch (...) {
        context_.prompter.warning("Default login access exception!!", "Warning");
    }
}

void TAppForm::updateDeviceCustomAction() {
    deviceList_->buildCustomColumns(customizeListForm_->shownCaptions());
    deviceList_->syncRows();
}

void TAppForm::updateListAction() {
    if (context_.manager.deviceCount(SearchMode::Broadcast) > 0) updateDeviceCustomAction();
    updateList(context_.manager, context_.prompter);
    // Answers dropped at the list's cap are shown until the next message takes the bar.
    if (const auto notice = deviceListFullNotice(context_.manager))
        statusBar()->showMessage(QString::fromStdString(*notice));
    enableFunction();
}

void TAppForm::enableFunction() {
    states_ = enableCommands(deviceList_->selection(), context_.mode, states_);
    const auto set = [](std::initializer_list<QAction*> commands, bool on) {
        for (QAction* command : commands) command->setEnabled(on);
    };
    const Actions& a = actions_;
    set({a.upgrade}, states_.upgrade);
    set({a.assignIp}, states_.assignIp);
    set({a.locate}, states_.locate);
    set({a.web, a.http, a.https}, states_.web);
    for (QMenu* m : webSubmenus_) m->menuAction()->setEnabled(states_.web);
    set({a.telnet}, states_.telnet);
    set({a.refresh}, states_.refresh);
    set({a.refreshAll}, states_.refreshAll);
    for (QMenu* m : configMenus_) m->menuAction()->setEnabled(states_.config);
    set({a.configImport}, states_.importConfig);
    set({a.configExport}, states_.exportConfig);
    set({a.syncTime}, states_.syncTime);
    troubleMenu_->menuAction()->setEnabled(states_.troubleshooting);
    set({a.diagnosticsImport, a.diagnosticsView, a.deviceInfoExport}, states_.troubleshooting);
    set({a.reboot}, states_.reboot);
    set({a.unlock}, states_.unlock);
    set({a.utilityLogin, a.deviceLogin, a.advanced, a.manage}, states_.options);
    updateListStatus();
}

void TAppForm::updateListStatus() {
    std::optional<std::size_t> shown;
    if (!deviceList_->filter().isEmpty()) shown = static_cast<std::size_t>(deviceList_->rowCount());
    listStatus_->setText(
        QString::fromStdString(listStatusText(static_cast<std::size_t>(deviceList_->totalRowCount()),
                                              loggedInCount(context_.manager), lastSearchEnded_, shown)));
}

void TAppForm::exportListAction() {
    QString chosenFilter;
    QString name = QFileDialog::getSaveFileName(this, "Export List", QString(),
                                                "CSV files (*.csv);;JSON files (*.json)", &chosenFilter);
    if (name.isEmpty()) return;
    if (QFileInfo(name).suffix().isEmpty()) name += chosenFilter.startsWith("JSON") ? ".json" : ".csv";
    exportList(name.toStdString());
}

bool TAppForm::exportList(const std::filesystem::path& file) {
    if (writeListExport(file, deviceList_->shownTable())) {
        statusBar()->showMessage("The list is written to " + QString::fromStdString(file.string()), 5000);
        return true;
    }
    context_.prompter.warning("The list could not be written to " + file.string() + ".", "Warning");
    return false;
}

void TAppForm::onDevicesChanged() {
    const std::vector<const void*> changed = deviceEvents_->takeChanged();
    if (!changed.empty()) deviceList_->refreshRows(changed);
    enableFunction();
}

void TAppForm::onSelectionChanged() {
    if (refreshOnSelect_ && deviceList_->firstSelectedDevice()) refreshAction();
    refreshOnSelect_ = false;
    enableFunction();
}

void TAppForm::onListClicked() {
    if (deviceList_->firstSelectedDevice()) refreshAction();
}

void TAppForm::onArrowKey() {
    if (deviceList_->firstSelectedDevice()) refreshAction();
}

void TAppForm::onListDoubleClicked() {
    if (deviceList_->selectedRowsInOrder().size() == 1) webAction(false);
}

void TAppForm::dynaFormUpdateAction() {
    const auto rows = deviceList_->selectedRowsInOrder();
    const int row = rows.empty() ? deviceList_->rowAt(0) : rows.front();
    if (row < 0) return;
    const DevicePtr device = deviceList_->deviceAt(row);
    if (!device) return;
    if (device->locked) {
        dynaForm_->clear();
    } else {
        dynaForm_->build(device->interfaceInfoSnapshot());
    }
}

void TAppForm::refreshAction() {
    const auto devices = deviceList_->selectedDevices();
    if (devices.size() != 1 || deviceList_->selectedRowsInOrder().size() != 1 || context_.mode.searchOnly)
        return;
    const DevicePtr device = devices.front();
    if (device->locked) {
        dynaFormUpdateAction();
        return;
    }
    TQueryInfoFrom window(this);
    QueryInfoRunner runner(device);
    connect(&runner, &QueryInfoRunner::finished, &window, [this, &window](bool timedOut) {
        if (timedOut) context_.prompter.warning(messageText(msg::kQueryInfoFailed), "Warning");
        if (window.isVisible()) window.accept();
    });
    runner.start();
    window.exec();
    runner.stop();
    device->stopTcpClient();
    dynaFormUpdateAction();
    deviceList_->refreshRow(*device);
}

void TAppForm::refreshAllAction() {
    if (hasDuplicateAddresses(listRows(context_.manager))) {
        context_.prompter.warning(messageText(msg::kRefreshAllDuplicateIps), "Warning");
        return;
    }
    TQueryInfoFrom window(this);
    RefreshAllRunner runner(context_.manager);
    connect(&runner, &RefreshAllRunner::finished, &window, [&window] {
        if (window.isVisible()) window.accept();
    });
    runner.start();
    window.exec();
    runner.stop();
    refreshOnSelect_ = true;
    updateListAction();
}

void TAppForm::webAction(bool https) {
    (https ? actions_.https : actions_.http)->setChecked(true);
    const DevicePtr device = deviceList_->firstSelectedDevice();
    if (!device) return;
    context_.manager.pinDevicePath(*device);
    if (const auto command = webCommand(device->currentIp(), https)) {
        launcher_(*command);
    } else {
        statusBar()->showMessage("The device's address is not a dotted IPv4 address.", 5000);
    }
}

void TAppForm::telnetAction() {
    const DevicePtr device = deviceList_->firstSelectedDevice();
    if (!device) return;
    context_.manager.pinDevicePath(*device);
    if (const auto command = telnetCommand(device->currentIp(), terminalProgram())) {
        launcher_(*command);
    } else {
        statusBar()->showMessage("The device's address is not a dotted IPv4 address.", 5000);
    }
}

void TAppForm::runJob(JobKind jobType, Devices devices) {
    TJobForm window(context_.manager, jobType, std::move(devices), {}, nullptr, this);
    window.start();
    window.exec();
}

void TAppForm::rebootDeviceAction() {
    if (!context_.prompter.question("Are you sure to reboot device(s)?", "Message")) return;
    runJob(JobKind::Reboot, deviceList_->selectedDevices());
}

void TAppForm::locateAction() {
    // With several rows selected only the first device signals.
    const DevicePtr device = deviceList_->firstSelectedDevice();
    if (!device) return;
    TLocateForm window(device, context_.prompter, this);
    window.exec();
}

void TAppForm::upgradeAction() {
    const Devices devices = deviceList_->selectedDevices();
    if (devices.empty()) return;
    if (const auto refusal = UpgradeSession::refuseDuplicateAddresses(devices)) {
        context_.prompter.warning(*refusal, "Warning");
        return;
    }
    FirmwareFile file;
    {
        TUploadForm upload(context_.prompter, this);
        if (upload.exec() != QDialog::Accepted || !upload.chosenFile()) return;
        file = *upload.chosenFile();
    }
    const Settings& settings = context_.manager.settings();
    const UpgradeWaits waits{std::chrono::seconds(settings.connectTimeout),
                             std::chrono::seconds(settings.upgradeTimeout)};
    auto sequence = std::make_unique<UpgradeSequence>(context_.manager, file, waits);
    Devices rebootList;
    {
        TUpgradingForm upgrading(*sequence, context_.prompter, devices, context_.dataFolder, this);
        if (upgrading.exec() != QDialog::Accepted) return;
        rebootList = upgrading.rebootList();
    }
    if (rebootAfterUpgrade(std::move(sequence), rebootList)) searchAction();
}

bool TAppForm::rebootAfterUpgrade(std::unique_ptr<UpgradeSequence> sequence, const Devices& devices) {
    sequence->reboot(devices);
    TWaitRebootForm wait(this);
    const bool searchAfter = wait.exec() == QDialog::Accepted;
    // Closing the countdown skips the search only: the sequence is kept until the next upgrade
    // or the window's end, so every reboot is sent.
    upgradeSequence_ = std::move(sequence);
    return searchAfter;
}

void TAppForm::unlockAction() {
    const auto devices = deviceList_->selectedDevices();
    if (devices.empty()) return;
    if (const int refusal = checkUnlockSelection(devices)) {
        context_.prompter.warning(messageText(refusal), "Warning");
        return;
    }
    for (const DevicePtr& device : devices) device->loginState = LoginState::NotYet;
    TUnLockForm form(this);
    if (form.exec() != QDialog::Accepted) return;
    applyUnlockLogin(context_.manager, devices, form.userName(), form.password());
    runJob(JobKind::Unlock, devices);
    updateDeviceCustomAction();
    enableFunction();
    if (hasDuplicateAddresses(listRows(context_.manager))) {
        context_.prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
}

bool TAppForm::getDevicesNetworkInfo() {
    Devices described;
    for (const int row : deviceList_->selectedRowsInOrder()) {
        const DevicePtr device = deviceList_->deviceAt(row);
        if (device && device->hasCapability(capability::kInterfaceDescription)) described.push_back(device);
    }
    if (described.empty()) return true;
    WebServices& web = *web_;
    TJobForm window(
        context_.manager, JobKind::NetworkInfo, std::move(described),
        [&web](SearchManager& manager, JobKind kind, Devices list) -> std::unique_ptr<MultiDeviceWorkThread> {
            return std::make_unique<THttpClientThread>(manager, kind, std::move(list), web,
                                                       WebJobParameters{});
        },
        web_.get(), this);
    window.setCloseWhenAllSucceeded(true);
    window.start();
    // A job done before the window could show needs no window.
    if (!window.allSucceeded()) window.exec();
    return window.allSucceeded();
}

void TAppForm::assignIpAction() {
    const std::vector<int> rows = deviceList_->selectedRowsInOrder();
    if (rows.empty()) return;
    const auto wire = [this](auto& dialog) {
        connect(&dialog, &std::remove_reference_t<decltype(dialog)>::assigned, this, [this] {
            for (const DevicePtr& device : deviceList_->selectedDevices()) deviceList_->refreshRow(*device);
        });
        connect(&dialog, &std::remove_reference_t<decltype(dialog)>::searchRequested, this,
                &TAppForm::searchAction);
    };
    if (rows.size() == 1) {
        const DevicePtr device = deviceList_->deviceAt(rows.front());
        if (!device) {
            context_.prompter.warning("Please choose one device!!", "Error");
            return;
        }
        if (!device->hasCapability(capability::kInterfaceDescription)) {
            TAssignIPForm form(context_.manager, context_.prompter, device, this);
            wire(form);
            form.exec();
            return;
        }
        if (!getDevicesNetworkInfo() || device->webRecord().runningNetworkInfoText.empty()) {
            context_.prompter.warning("Load network information failed!!", "Error");
            return;
        }
        TAssignIpDynamicUi form(context_.manager, context_.prompter, device, this);
        wire(form);
        form.exec();
        return;
    }
    if (!getDevicesNetworkInfo()) return;
    Devices selected;
    for (const int row : rows) selected.push_back(deviceList_->deviceAt(row));
    TDynamicMultiAssignIPForm form(context_.manager, context_.prompter, std::move(selected), this);
    wire(form);
    form.exec();
}

std::vector<JobStatus> TAppForm::multiDeviceConfiguration(JobKind jobType, Devices devices,
                                                          const std::filesystem::path& file) {
    // The TFTP server chosen for a diagnostic script goes with this job only.
    const WebJobParameters parameters{file, std::exchange(pendingTftpServer_, std::string())};
    WebServices& web = *web_;
    TJobForm window(
        context_.manager, jobType, std::move(devices),
        [&web, parameters](SearchManager& manager, JobKind kind,
                           Devices list) -> std::unique_ptr<MultiDeviceWorkThread> {
            return std::make_unique<THttpClientThread>(manager, kind, std::move(list), web, parameters);
        },
        web_.get(), this);
    if (chooseFolder_) window.setFolderChooser(chooseFolder_);
    window.start();
    window.exec();
    return window.shownStatuses();
}

bool TAppForm::waitForModule(SerialModuleTransfer& transfer, int tickLimit) {
    {
        TProcessForm process(context_.prompter, this);
        process.setText(QString::fromUtf8(messageText(msg::kAccessingSerialModule)));
        process.waitForWorker([&transfer] { return transfer.done(); }, tickLimit);
        process.exec();
    }
    // A wait that ran out ends the transfer; what it had reached by then decides.
    transfer.stop();
    if (transfer.result() == SerialModuleTransfer::Result::Success) return true;
    context_.prompter.warning(transfer.message(), "Warning");
    return false;
}

void TAppForm::exportToSerialModule(const std::string& port, const DevicePtr& device) {
    SerialModuleTransfer transfer(port);
    transfer.startExport(context_.manager, device, *web_);
    if (waitForModule(transfer, module_text::kExportTicks))
        context_.prompter.information(transfer.message(), "Message");
}

void TAppForm::importConfiguration(int kind) {
    using Form = TImportExportConfirmForm;
    Form form(kind == 2 ? Form::Use::DiagnosticImport : Form::Use::ConfigImport, this);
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
            multiDeviceConfiguration(JobKind::ConfigImport, deviceList_->selectedDevices(),
                                     *transfer.configurationFile());
            return;
        }
        case Form::kDiagnostic:
            file = chooseFile_("AES files (*.aes *.AES)");
            if (file.isEmpty()) return;
            if (form.tftpServerChecked()) pendingTftpServer_ = form.tftpServerText().toStdString();
            jobType = JobKind::DiagnosticsImport;
            break;
        default:
            return;
    }
    multiDeviceConfiguration(jobType, deviceList_->selectedDevices(), file.toStdString());
}

void TAppForm::exportConfiguration(int kind) {
    using Form = TImportExportConfirmForm;
    const Devices devices = deviceList_->selectedDevices();
    if (devices.empty()) {
        context_.prompter.warning("Please select one device.", "Warning");
        return;
    }
    Form form(kind == 3 ? Form::Use::DeviceInfoExport : Form::Use::ConfigExport, this);
    if (form.exec() != QDialog::Accepted) return;
    JobKind jobType = JobKind::ConfigExport;
    switch (form.selectedTarget()) {
        case Form::kSerialModule:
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
    if (folder.isNull()) return;
    if (folder.isEmpty()) {
        context_.prompter.warning("Please select one folder.", "Warning");
        return;
    }
    multiDeviceConfiguration(jobType, devices, folder.toStdString());
}

void TAppForm::syncTimeAction() {
    multiDeviceConfiguration(JobKind::TimeSync, deviceList_->selectedDevices(), {});
}

void TAppForm::viewDiagnosticResults() {
    const Devices devices = deviceList_->selectedDevices();
    if (devices.empty()) {
        context_.prompter.warning("Please select one device.", "Warning");
        return;
    }
    multiDeviceConfiguration(JobKind::DiagnosticsView, devices, {});
}

}  // namespace nimbrel::gui
