#pragma once
// The main window: the menus, the toolbar and the pop-up menu, the device list with its filter and
// status line, and the docked information window. What the device commands do lives in the
// command controller, the searches in the search controller; the window wires its actions to them
// and shows what they report.

#include <QMainWindow>
#include <memory>

#include "engine/list/CommandEnabling.h"
#include "engine/session/SessionEvent.h"
#include "gui/AppContext.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;

namespace nimbrel::gui {

class DeviceCommandController;
class DeviceListView;
class SearchController;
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
    DeviceCommandController& commands() { return *commands_; }
    SearchController& searches() { return *searches_; }
    DeviceListView& deviceList() { return *deviceList_; }
    TDynaForm& dynaForm() { return *dynaForm_; }
    TAdvancedForm& advancedForm() { return *advancedForm_; }
    TCustomizeListForm& customizeListForm() { return *customizeListForm_; }
    /// The command named `name` (its object name), for tests and tools that drive the window.
    QAction* action(const QString& name) const;
    const CommandStates& commandStates() const { return states_; }

    void setRefreshOnSelect(bool on) { refreshOnSelect_ = on; }

    /// The list brought up to the registry after a search or Refresh All.
    void updateListAction();
    /// The list's columns as chosen, and its rows following the registry.
    void updateDeviceCustomAction();
    /// Enables the commands for the selection.
    void enableFunction();
    /// The information window shows the first selected device (or the first row).
    void dynaFormUpdateAction();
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
    QAction* addAction(const char* name, const QString& text);
    template <typename Receiver>
    QAction* addAction(const char* name, const QString& text, Receiver* receiver,
                       void (Receiver::*handler)());
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void connectControllers();
    /// The web page of the first selected device, over HTTPS or HTTP; the choice stays checked.
    void openWeb(bool https);
    void onSelectionChanged();
    void onSessionEvent(const SessionEvent& event);
    void onListClicked();
    void onListDoubleClicked();
    void onArrowKey();
    /// The hint as high as its lines at its width: a wrapped label alone asks for the height it
    /// would need in a narrow bar.
    void fitHint();

    AppContext& context_;
    DeviceListView* deviceList_;
    TDynaForm* dynaForm_;
    TAdvancedForm* advancedForm_ = nullptr;
    TCustomizeListForm* customizeListForm_ = nullptr;
    // Declared in this order so that the commands (an upgrade's reboots) end before the searches.
    std::unique_ptr<SearchController> searches_;
    std::unique_ptr<DeviceCommandController> commands_;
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
    bool firstShow_ = true;
    bool placeRestored_ = false;  // the window took its place from the last run
    QLabel* listStatus_ = nullptr;
    QLabel* hint_ = nullptr;  // the last message of a command or search, wrapped rather than cut
    QTimer* hintTimer_ = nullptr;
    QLineEdit* filter_ = nullptr;
    bool refreshOnSelect_ = true;
    bool devicesMoved_ = false;  // since the last drain of the session's events
};

}  // namespace nimbrel::gui
