#include "gui/QueryInfoRunner.h"

namespace nimbrel::gui {

QueryInfoRunner::QueryInfoRunner(DevicePtr device, QObject* parent)
    : QObject(parent),
      thread_(std::make_unique<QueryInfoThreadDyna>(std::move(device),
                                                    [this](bool timedOut) { emit finished(timedOut); })) {}

QueryInfoRunner::~QueryInfoRunner() {
    stop();
}

void QueryInfoRunner::start() {
    thread_->start();
}

void QueryInfoRunner::stop() {
    // The destructor calls this again after an explicit stop, when the thread is already gone.
    if (!thread_) return;
    thread_->requestTermination();
    thread_.reset();  // joins
}

}  // namespace nimbrel::gui
