#include "gui/SearchController.h"

#include <QTime>

#include "engine/list/DeviceList.h"
#include "gui/DeviceListView.h"
#include "gui/SessionEvents.h"
#include "gui/TDefaultLoginForm.h"
#include "gui/TProcessForm.h"
#include "gui/TSearchIPForm.h"
#include "gui/TSearchRangeForm.h"
#include "gui/TSearchingForm.h"

namespace nimbrel::gui {

namespace {

constexpr int kStopDiscoveryTicks = 30;

}  // namespace

SearchController::SearchController(AppContext& context, DeviceListView& list, QWidget* window)
    : context_(context),
      list_(list),
      window_(window),
      discovery_(std::make_unique<DiscoveryController>(context.manager, context.prompter,
                                                       context.manager.settings())) {}

SearchController::~SearchController() = default;

bool SearchController::startSearch(SearchMode mode, const std::string& target) {
    list_.clearRows();
    // Emitted before the endpoints are opened, so whatever follows the list is emptied even when
    // the search then fails to start.
    emit listCleared();
    if (!discovery_->startSearch(mode, target)) {
        list_.clearRows();
        return false;
    }
    return true;
}

void SearchController::waitForUdpStop() {
    TProcessForm process(context_.prompter, window_);
    process.waitForDiscoveryStop(*discovery_, kStopDiscoveryTicks);
    process.exec();
    // Taken after the wait, so the time shown is that of the stopped endpoints, not of the closed
    // searching window.
    lastSearchEnded_ = QTime::currentTime().toString("HH:mm:ss").toStdString();
}

void SearchController::runDefaultLogin(SearchMode registry) {
    TDefaultLoginForm sweep(context_.session, context_.prompter, sweepWorkers_ ? sweepWorkers_() : nullptr,
                            window_);
    sweep.setRegistryMode(registry);
    sweep.exec();
}

void SearchController::searchAction() {
    try {
        TSearchingForm searching(context_.manager, context_.session, window_);
        if (!startSearch(SearchMode::Broadcast, std::string())) return;
        searching.exec();
        waitForUdpStop();
        const bool sweepWanted = context_.manager.defaultLoginEnabled && !context_.mode.searchOnly;
        if (searchEnded(context_.manager, SearchMode::Broadcast, sweepWanted).sweep) {
            runDefaultLogin(SearchMode::Broadcast);
        }
        emit listDue(true);
        // What the search dropped or could not list keeps the bar: the hint comes again next time.
        const std::string hint = lockedDevicesHint(context_.manager, context_.mode.searchOnly);
        if (!hint.empty() && !searchStatusNote(context_.manager))
            emit statusMessage(QString::fromStdString(hint));
    } catch (...) {
        context_.prompter.warning("Default login access exception!!", "Warning");
    }
}

void SearchController::searchIpAction() {
    TSearchIPForm form(*this);
    form.exec();
}

void SearchController::searchRangeAction() {
    TSearchRangeForm form(*this);
    form.exec();
}

}  // namespace nimbrel::gui
