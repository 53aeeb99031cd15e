#include "gui/RefreshAllRunner.h"

#include "gui/QtUiDispatcher.h"

namespace nimbrel::gui {

namespace {
constexpr int kStopLimitMs = 60000;
}

RefreshAllRunner::RefreshAllRunner(SearchManager& manager, UiDispatcher& ui, QObject* parent)
    : QObject(parent),
      thread_(std::make_unique<RefreshAllThread>(manager, ui, [this] { emit finished(); })) {}

RefreshAllRunner::~RefreshAllRunner() {
    stop();
}

void RefreshAllRunner::start() {
    thread_->start();
}

void RefreshAllRunner::stop() {
    if (!thread_) return;
    thread_->requestTermination();
    pumpEventsUntil([this] { return thread_->finished(); }, kStopLimitMs);
    thread_.reset();
}

}  // namespace nimbrel::gui
