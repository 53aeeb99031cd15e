#pragma once
// The main window's searches: the broadcast search, Search IP and Search Range behind the
// searching window, the wait for the discovery endpoints to stop, and the default-login sweep.
// The window owns the list; this tells it, by signals, when the list is emptied and when it is due.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "engine/discovery/DiscoveryController.h"
#include "engine/jobs/DefaultLoginSweep.h"
#include "gui/AppContext.h"

class QWidget;

namespace nimbrel::gui {

class DeviceListView;
class SessionEvents;

class SearchController : public QObject {
    Q_OBJECT
  public:
    /// `window` parents the search's windows; `list` is the list the searches fill.
    SearchController(AppContext& context, DeviceListView& list, QWidget* window);
    ~SearchController() override;

    AppContext& context() { return context_; }
    DiscoveryController& discovery() { return *discovery_; }
    /// The engine session the search and the sweep run in, and its events on this thread.
    SessionEvents& session() { return context_.session; }
    DeviceListView& deviceList() { return list_; }
    QWidget* window() const { return window_; }
    /// Where the sweep window gets its workers; the engine's threads when not set.
    void setSweepWorkers(std::function<std::unique_ptr<SweepWorkers>()> make) {
        sweepWorkers_ = std::move(make);
    }
    /// When the last search ended ("HH:mm:ss"); empty before the first.
    const std::string& lastSearchEnded() const { return lastSearchEnded_; }

    /// "Search": the broadcast search, its sweep, then the list.
    void searchAction();
    /// "Search IP" and "Search Range": their dialogs.
    void searchIpAction();
    void searchRangeAction();
    /// Clears the list and starts one search; false when the endpoints could not be opened.
    bool startSearch(SearchMode mode, const std::string& target);
    /// Stops the discovery endpoints behind the "Processing" window.
    void waitForUdpStop();
    /// The default-login sweep over the registry of a search that found devices.
    void runDefaultLogin(SearchMode registry);
    /// The registry holds what a search found: the list is due.
    void showFound() { emit listDue(false); }

  signals:
    /// The list was emptied for a new search.
    void listCleared();
    /// The list is to follow the registry; `refreshOnNextSelect`: the next device chosen is
    /// asked for its information.
    void listDue(bool refreshOnNextSelect);
    void statusMessage(const QString& text);

  private:
    AppContext& context_;
    DeviceListView& list_;
    QWidget* window_;
    std::unique_ptr<DiscoveryController> discovery_;
    std::function<std::unique_ptr<SweepWorkers>()> sweepWorkers_;
    std::string lastSearchEnded_;
};

}  // namespace nimbrel::gui
