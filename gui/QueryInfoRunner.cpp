#include "gui/QueryInfoRunner.h"

#include "gui/QtUiDispatcher.h"

namespace nimbrel::gui {

namespace {
constexpr int kStopLimitMs = 60000;
}

QueryInfoRunner::QueryInfoRunner(ZrnDevice* device, UiDispatcher& ui, QObject* parent)
    : QObject(parent), thread_(std::make_unique<QueryInfoThreadDyna>(device, ui, [this](bool timedOut) {
          emit finished(timedOut);
      })) {}

QueryInfoRunner::~QueryInfoRunner() {
    stop();
}

void QueryInfoRunner::start() {
    thread_->start();
}

void QueryInfoRunner::stop() {
    if (!thread_) return;
    thread_->requestTermination();
    pumpEventsUntil([this] { return thread_->finished(); }, kStopLimitMs);
    thread_.reset();
}

}  // namespace nimbrel::gui
