#include "gui/TAppForm.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "engine/EventLog.h"
#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/list/DeviceList.h"
#include "engine/list/ListExport.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
#include "gui/FolderMemory.h"
#include "gui/Icons.h"
#include "gui/SearchController.h"
#include "gui/SessionEvents.h"
#include "gui/TAboutForm.h"
#include "gui/TAdvancedForm.h"
#include "gui/TChangePwdForm.h"
#include "gui/TCustomizeListForm.h"
#include "gui/TCustomizeZrnPwdForm.h"
#include "gui/TDynaForm.h"

namespace nimbrel::gui {

namespace {

QString text(int number) {
    const std::string_view t = messageText(number);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

}  // namespace

TAppForm::TAppForm(AppContext& context, QWidget* parent) : QMainWindow(parent), context_(context) {
    setObjectName("TAppForm");
    setWindowTitle(text(msg::kProductName));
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
    listStatus_->setTextFormat(Qt::PlainText);
    listStatus_->setObjectName("lblListStatus");
    statusBar()->addPermanentWidget(listStatus_);
    hint_ = new QLabel(this);
    hint_->setObjectName("lblHint");
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    statusBar()->addWidget(hint_, 1);
    hint_->installEventFilter(this);
    hintTimer_ = new QTimer(this);
    hintTimer_->setSingleShot(true);
    connect(hintTimer_, &QTimer::timeout, this, [this] {
        hint_->clear();
        fitHint();
    });

    searches_ = std::make_unique<SearchController>(context, *deviceList_, this);
    commands_ = std::make_unique<DeviceCommandController>(context, *deviceList_, this);
    connectControllers();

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
    connect(&context.session, &SessionEvents::happened, this, &TAppForm::onSessionEvent);
    connect(&context.session, &SessionEvents::drained, this, [this] {
        if (std::exchange(devicesMoved_, false)) enableFunction();
    });
    enableFunction();
    resize(1000, 560);
    if (const auto place = context_.store.readWindowPlace()) {
        setGeometry(place->x, place->y, place->width, place->height);
        placeRestored_ = true;
    }
}

TAppForm::~TAppForm() = default;

void TAppForm::connectControllers() {
    const auto listDue = [this](bool refreshOnNextSelect) {
        if (refreshOnNextSelect) refreshOnSelect_ = true;
        updateListAction();
    };
    // A long hint wraps in the bar instead of being cut at its end.
    const auto showStatus = [this](const QString& text, int timeoutMs) {
        hint_->setText(text);
        fitHint();
        hintTimer_->stop();
        if (timeoutMs > 0) hintTimer_->start(timeoutMs);
    };
    connect(searches_.get(), &SearchController::listCleared, dynaForm_, &TDynaForm::clear);
    connect(searches_.get(), &SearchController::listDue, this, listDue);
    connect(searches_.get(), &SearchController::statusMessage, this,
            [showStatus](const QString& text) { showStatus(text, 0); });
    connect(commands_.get(), &DeviceCommandController::overviewDue, this, &TAppForm::dynaFormUpdateAction);
    connect(commands_.get(), &DeviceCommandController::listDue, this, listDue);
    connect(commands_.get(), &DeviceCommandController::unlocked, this, [this] {
        updateDeviceCustomAction();
        enableFunction();
    });
    connect(commands_.get(), &DeviceCommandController::searchRequested, searches_.get(),
            &SearchController::searchAction);
    connect(commands_.get(), &DeviceCommandController::statusMessage, this, showStatus);
}

// Finds an action by its object name, or gives null when there is none. The search stops at direct
// children, which is enough because addAction makes the window the parent of every action it
// creates.
QAction* TAppForm::action(const QString& name) const {
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

// The name serves twice, as object name for lookups and as key for the icon. The status tip is the
// caption without its mnemonic marks: "Sear&ch Ex" becomes "Search Ex".
QAction* TAppForm::addAction(const char* name, const QString& caption) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    a->setIcon(commandIcon(name));
    a->setStatusTip(QString(caption).remove('&'));
    return a;
}

// For handlers without parameters: connect drops the checked flag that triggered carries. Handlers
// that need an argument, such as exportConfiguration, are connected through a lambda instead.
template <typename Receiver>
QAction* TAppForm::addAction(const char* name, const QString& caption, Receiver* receiver,
                             void (Receiver::*handler)()) {
    QAction* a = addAction(name, caption);
    connect(a, &QAction::triggered, receiver, handler);
    return a;
}

// Creates every command once and keeps the pointers in actions_, from which menus, toolbar and
// enableFunction take them. The controllers' raw pointers are captured by the lambdas, so
// connectControllers' objects must already be there.
void TAppForm::buildActions() {
    SearchController* search = searches_.get();
    DeviceCommandController* commands = commands_.get();
    actions_.search = addAction("SearchAction", "&Search", search, &SearchController::searchAction);
    actions_.search->setStatusTip("Search for devices");
    actions_.searchEx = addAction("SearchExAction", "Sear&ch Ex");
    QAction* single = actions_.searchIp = addAction("SearchIPAction", "Search IP");
    QAction* range = actions_.searchRange = addAction("SearchRangeAction", "Search Range");
    single->setCheckable(true);
    range->setCheckable(true);
    single->setChecked(true);
    // The group is exclusive, so exactly one of the two is checked. The check mark doubles as
    // memory: it records which kind of search "Search Ex" will open.
    auto* searchGroup = new QActionGroup(this);
    searchGroup->addAction(single);
    searchGroup->addAction(range);
    connect(single, &QAction::triggered, this, [search, single] {
        single->setChecked(true);
        search->searchIpAction();
    });
    connect(range, &QAction::triggered, this, [search, range] {
        range->setChecked(true);
        search->searchRangeAction();
    });
    // Repeats the kind chosen last. At the start that is Search IP; after Search Range was chosen
    // from a menu, the group has unchecked Search IP and the button opens the range dialog.
    connect(actions_.searchEx, &QAction::triggered, this,
            [single, range] { (single->isChecked() ? single : range)->trigger(); });

    QAction* http = actions_.http = addAction("WebAction", "HTTP");
    QAction* https = actions_.https = addAction("HttpsAction", "HTTPS");
    http->setCheckable(true);
    https->setCheckable(true);
    http->setChecked(true);
    // Same scheme as for the searches: one of HTTP and HTTPS is checked, HTTP at first.
    auto* webGroup = new QActionGroup(this);
    webGroup->addAction(http);
    webGroup->addAction(https);
    connect(http, &QAction::triggered, this, [this] { openWeb(false); });
    connect(https, &QAction::triggered, this, [this] { openWeb(true); });
    actions_.web = addAction("tbWebAction", "&Web");
    // With HTTPS checked, http is unchecked and the call becomes openWeb(true), so the button
    // keeps to the protocol used last.
    connect(actions_.web, &QAction::triggered, this, [this, http] { openWeb(!http->isChecked()); });

    actions_.telnet = addAction("TelnetAction", "&Telnet", commands, &DeviceCommandController::telnetAction);
    actions_.syncTime =
        addAction("SyncTimeAction", "Sync. Time", commands, &DeviceCommandController::syncTimeAction);
    actions_.reboot =
        addAction("RebootDeviceAction", "&Reboot", commands, &DeviceCommandController::rebootDeviceAction);
    actions_.locate = addAction("LocateAction", "&Locate", commands, &DeviceCommandController::locateAction);
    actions_.assignIp =
        addAction("AssignIPAction", "Assig&n IP", commands, &DeviceCommandController::assignIpAction);
    actions_.unlock = addAction("UnLockAction", "&Unlock", commands, &DeviceCommandController::unlockAction);
    actions_.upgrade =
        addAction("UpgradeAction", "Up&grade", commands, &DeviceCommandController::upgradeAction);
    actions_.configExport = addAction("ConfigFileExportAction", "&Export");
    connect(actions_.configExport, &QAction::triggered, commands,
            [commands] { commands->exportConfiguration(0); });
    actions_.configImport = addAction("ConfigFileImportAction", "&Import");
    connect(actions_.configImport, &QAction::triggered, commands,
            [commands] { commands->importConfiguration(0); });
    actions_.backup = addAction("BackupAction", "&Back Up", commands, &DeviceCommandController::backUpAction);
    actions_.backup->setStatusTip(
        "Keep the selected devices' configurations (all when none is selected) in history");
    actions_.history =
        addAction("HistoryAction", "&History...", commands, &DeviceCommandController::historyAction);
    actions_.diagnosticsImport = addAction("Import2", "Import");
    connect(actions_.diagnosticsImport, &QAction::triggered, commands,
            [commands] { commands->importConfiguration(2); });
    actions_.diagnosticsView =
        addAction("Downlord1", "View Result", commands, &DeviceCommandController::viewDiagnosticResults);
    actions_.deviceInfoExport = addAction("DeviceInfo1", "Export Device Info.");
    connect(actions_.deviceInfoExport, &QAction::triggered, commands,
            [commands] { commands->exportConfiguration(3); });
    actions_.refresh =
        addAction("RefreshAction", "&Refresh", commands, &DeviceCommandController::refreshAction);
    actions_.refreshAll =
        addAction("RefreshAllAction", "Refresh &All", commands, &DeviceCommandController::refreshAllAction);
    actions_.manage = addAction("Management", "&Manage");
    actions_.manage->setVisible(false);
    actions_.exportList = addAction("ExportListAction", "&Export List...", this, &TAppForm::exportListAction);
    actions_.exportList->setStatusTip("Write the list as shown to a CSV or JSON file");
    actions_.exit = addAction("ExitAction", "E&xit");
    // Goes through close(), so leaving by menu or toolbar runs the same closeEvent as the window's
    // own close button.
    connect(actions_.exit, &QAction::triggered, this, &QWidget::close);
    actions_.selectAll = addAction("SelectAll1", "Select All");
    connect(actions_.selectAll, &QAction::triggered, this, [this] {
        deviceList_->setFocus();
        deviceList_->selectAll();
    });
    actions_.utilityLogin = addAction("optUtility", "Utility Login Options...");
    connect(actions_.utilityLogin, &QAction::triggered, this, [this] {
        // Built anew for each use, so nothing typed into it remains for the next opening.
        TChangePwdForm form(context_, this);
        form.exec();
    });
    actions_.deviceLogin = addAction("optZrn", "Login Options...");
    connect(actions_.deviceLogin, &QAction::triggered, this, [this, search] {
        // The form gets the broadcast search as a callback and can start it without knowing the
        // controller.
        TCustomizeZrnPwdForm form(
            context_, [search] { search->searchAction(); }, this);
        form.exec();
    });
    actions_.advanced = addAction("optAdvanced", "Advanced Options...");
    connect(actions_.advanced, &QAction::triggered, this, [this] { advancedForm_->exec(); });
    actions_.customizeList = addAction("optCustomList", "Customize List View...");
    connect(actions_.customizeList, &QAction::triggered, this, [this] { customizeListForm_->exec(); });
    actions_.eventLog =
        addAction("optEventLog", "Event Log...", commands, &DeviceCommandController::eventLogAction);
    actions_.about = addAction("About1", "About...");
    connect(actions_.about, &QAction::triggered, this, [this] {
        TAboutForm about(this);
        about.exec();
    });
}

// Fills the menu bar, the list's context menu and the menus behind two toolbar buttons. They share
// the same QAction objects, so enabling a command once changes it everywhere; the submenus are
// separate objects for each place and are collected for enableFunction.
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
        // Remembered because a submenu's own entry is not disabled along with its contents; three
        // web menus are collected this way, for the menu bar, the context menu and the toolbar.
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
    // Puts the same commands into the "Device" menu and the context menu. The flag changes nothing
    // but the object names of the submenus, which keeps them distinct: "mWeb" in one, "pWeb" in
    // the other.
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

    // Made for the toolbar's drop-down buttons, which is why buildMenus has to run before
    // buildToolBar.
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
    // The table's order is the order of the buttons. Entries are told apart by comparing action
    // pointers, so exit gets its separator and two of the commands get a menu.
    for (const auto& [command, buttonName] : buttons) {
        if (command == a.exit) bar->addSeparator();
        bar->addAction(command);
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(command));
        // The cast gives null if the bar shows the action with something other than a tool button;
        // the command then stays on the bar without name, size or menu.
        if (!button) continue;
        button->setObjectName(buttonName);
        button->setMinimumSize(64, 36);
        if (command == a.searchEx || command == a.web) {
            button->setMenu(command == a.searchEx ? searchExMenu_ : webMenu_);
            // Splits the button: its face triggers the action, which repeats the last choice, and
            // its arrow opens the menu to choose another.
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
}

// To be called before the program relies on log or discovery. The log folder is loaded first
// because the start record is written to it; false means that this or the opening of the listening
// endpoints failed, and just the log failure is reported here.
bool TAppForm::startUp() {
    if (const auto error = context_.manager.eventLog().loadLogFileFolder(context_.dataFolder)) {
        context_.prompter.warning(*error, "Error");
        return false;
    }
    context_.manager.eventLog().writeLogRecord(composeLogRecord("000", "Nimbrel Tool Start."));
    return searches_->discovery().openListeningEndpoints();
}

void TAppForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events also come when the window is shown again later; the steps below belong to the
    // first one.
    if (!firstShow_) return;
    firstShow_ = false;
    if (!context_.mode.searchOnly) dynaForm_->show();
    deviceList_->setFocus();
    // Must come before fitWidthToColumns, which measures the header that these columns make up.
    deviceList_->buildColumnsAtShow(customizeListForm_->shownCaptions());
    if (!placeRestored_) fitWidthToColumns();
    if (!context_.mode.searchOnly && context_.store.readSearchOnStart()) {
        // Deferred to the event loop: searchAction runs modal windows with loops of their own, and
        // calling it directly would hold up this show event until the search is over.
        QTimer::singleShot(0, searches_.get(), &SearchController::searchAction);
    }
}

void TAppForm::fitWidthToColumns() {
    // The overview shown a moment ago takes its width only when the layout runs again; what is
    // beside the list must be known before the list's own width is added to it.
    if (QLayout* own = layout()) own->activate();
    // Every shown column without a horizontal scroll bar, as far as the screen allows.
    const int list = deviceList_->horizontalHeader()->length() + deviceList_->verticalHeader()->width() +
                     2 * deviceList_->frameWidth() + deviceList_->verticalScrollBar()->sizeHint().width();
    // The window's width beside the list (the docked overview, margins) stays as laid out.
    int wanted = width() - deviceList_->width() + list;
    int tallest = height();
    if (const QScreen* screen = this->screen()) {
        wanted = std::min(wanted, screen->availableGeometry().width());
        tallest = std::min(tallest, screen->availableGeometry().height());
    }
    if (wanted > width() || tallest < height()) resize(std::max(wanted, width()), tallest);
}

void TAppForm::fitHint() {
    const int lines = hint_->text().isEmpty() ? hint_->fontMetrics().height()
                                              : hint_->heightForWidth(std::max(hint_->width(), 1));
    if (hint_->height() != lines || hint_->minimumHeight() != lines) hint_->setFixedHeight(lines);
}

bool TAppForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hint_ && event->type() == QEvent::Resize) fitHint();
    if (watched == filter_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !filter_->text().isEmpty()) {
        filter_->clear();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TAppForm::closeEvent(QCloseEvent* event) {
    // The geometry of the normal state, so closing a maximized window stores the size it would
    // return to and not that of the screen.
    const QRect place = normalGeometry();
    context_.store.storeWindowPlace({place.x(), place.y(), place.width(), place.height()});
    // The rows go first, then the device threads are stopped, and the registries are emptied last,
    // so neither the list nor a running thread is still at work on devices while these are being
    // removed.
    deviceList_->clearRows();
    context_.manager.stopAllDeviceThreads();
    context_.manager.clearBroadcastRegistry();
    context_.manager.clearTargetedRegistry();
    event->accept();
}

// Columns come before rows, as syncRows has to fill the columns that were just built.
void TAppForm::updateDeviceCustomAction() {
    deviceList_->buildCustomColumns(customizeListForm_->shownCaptions());
    deviceList_->syncRows();
}

void TAppForm::updateListAction() {
    if (context_.manager.deviceCount(SearchMode::Broadcast) > 0) updateDeviceCustomAction();
    updateList(context_.manager, context_.prompter);
    // What the search dropped or could not list is shown until the next message takes the bar.
    if (const auto note = searchStatusNote(context_.manager))
        statusBar()->showMessage(QString::fromStdString(*note));
    enableFunction();
}

// Works out which commands apply to the selection and login mode and passes this on to actions and
// submenus. enableCommands also receives the previous result, so states_ must carry over from call
// to call. Anything that changes the selection, a device or the list has to end here.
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
    // Disables the entry that opens each submenu, in addition to the actions inside it.
    for (QMenu* m : webSubmenus_) m->menuAction()->setEnabled(states_.web);
    set({a.telnet}, states_.telnet);
    set({a.refresh}, states_.refresh);
    set({a.refreshAll}, states_.refreshAll);
    // "Back Up" and "History" have no state of their own; they are reached through these menus and
    // follow their entry. Import and export also sit on the toolbar and are set separately below.
    for (QMenu* m : configMenus_) m->menuAction()->setEnabled(states_.config);
    set({a.configImport}, states_.importConfig);
    set({a.configExport}, states_.exportConfig);
    set({a.syncTime}, states_.syncTime);
    troubleMenu_->menuAction()->setEnabled(states_.troubleshooting);
    set({a.diagnosticsImport, a.diagnosticsView, a.deviceInfoExport}, states_.troubleshooting);
    set({a.reboot}, states_.reboot);
    set({a.unlock}, states_.unlock);
    set({a.utilityLogin, a.deviceLogin, a.advanced, a.manage}, states_.options);
    // The counts depend on the same changes as the commands, so they are renewed with each call.
    updateListStatus();
}

// The number of visible rows is passed along just while a filter is set: with 3 of 12 rows
// matching, shown is 3 and the total 12; without a filter shown stays empty and the total stands
// alone.
void TAppForm::updateListStatus() {
    std::optional<std::size_t> shown;
    if (!deviceList_->filter().isEmpty()) shown = static_cast<std::size_t>(deviceList_->rowCount());
    listStatus_->setText(QString::fromStdString(
        listStatusText(static_cast<std::size_t>(deviceList_->totalRowCount()),
                       loggedInCount(context_.manager), searches_->lastSearchEnded(), shown)));
}

void TAppForm::exportListAction() {
    QString chosenFilter;
    QString name =
        FolderMemory(context_.store)
            .saveFile(this, "Export List", "CSV files (*.csv);;JSON files (*.json)", &chosenFilter);
    if (name.isEmpty()) return;
    if (QFileInfo(name).suffix().isEmpty()) name += chosenFilter.startsWith("JSON") ? ".json" : ".csv";
    exportList(name.toStdString());
}

// The part of the export that needs no file dialog. It writes the table as the list shows it, and
// reports success in the status bar for 5000 ms and failure as a warning.
bool TAppForm::exportList(const std::filesystem::path& file) {
    if (writeListExport(file, deviceList_->shownTable())) {
        statusBar()->showMessage("The list is written to " + QString::fromStdString(file.string()), 5000);
        return true;
    }
    context_.prompter.warning("The list could not be written to " + file.string() + ".", "Warning");
    return false;
}

void TAppForm::onSessionEvent(const SessionEvent& event) {
    if (const auto* changed = std::get_if<event::DeviceChanged>(&event)) {
        deviceList_->refreshRow(*changed);
        devicesMoved_ = true;
    } else if (std::holds_alternative<event::DeviceGone>(event)) {
        devicesMoved_ = true;
    }
}

// A one-time refresh after a search: the first selection change uses up the request, even when it
// leaves no device selected. Later changes made by click or arrow key are refreshed by the
// handlers below.
void TAppForm::onSelectionChanged() {
    if (refreshOnSelect_ && deviceList_->firstSelectedDevice()) commands_->refreshAction();
    refreshOnSelect_ = false;
    enableFunction();
}

// Needed beside onSelectionChanged because clicking a row that is already selected changes no
// selection, yet should ask the device again.
void TAppForm::onListClicked() {
    if (deviceList_->firstSelectedDevice()) commands_->refreshAction();
}

// Runs when the key is released, by which time the press has moved the selection to the new row.
void TAppForm::onArrowKey() {
    if (deviceList_->firstSelectedDevice()) commands_->refreshAction();
}

// With several rows selected a double click opens nothing. With one it opens HTTP, which also
// makes HTTP the protocol that the "Web" button uses next.
void TAppForm::onListDoubleClicked() {
    if (deviceList_->selectedRowsInOrder().size() == 1) openWeb(false);
}

// Shows one device in the docked overview: the first selected row or, with no selection, the row
// at the top edge of the visible area. rowAt gives -1 for an empty list, and the overview then
// stays as it is.
void TAppForm::dynaFormUpdateAction() {
    const auto rows = deviceList_->selectedRowsInOrder();
    const int row = rows.empty() ? deviceList_->rowAt(0) : rows.front();
    if (row < 0) return;
    const DevicePtr device = deviceList_->deviceAt(row);
    if (!device) return;
    // A locked device empties the overview, so the details of the device shown before do not
    // appear to belong to it.
    if (device->locked) {
        dynaForm_->clear();
    } else {
        // Built from a snapshot, so the form does not read the live data while an answer may be
        // changing it.
        dynaForm_->build(device->interfaceInfoSnapshot());
    }
}

// Checks the protocol first, which unchecks the other through the group and so sets what "Web"
// will use. setChecked does not emit triggered, so this does not call itself again through the
// connected actions.
void TAppForm::openWeb(bool https) {
    (https ? actions_.https : actions_.http)->setChecked(true);
    commands_->webAction(https);
}

}  // namespace nimbrel::gui
