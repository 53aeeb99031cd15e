/*
 * Wraps the engine's refresh thread for the event loop: the callback given to the thread emits
 * finished(), and the destructor goes through stop(), so the thread is joined while the callback's
 * object still exists.
 */
#include "gui/RefreshAllRunner.h"

namespace nimbrel::gui {

RefreshAllRunner::RefreshAllRunner(SearchManager& manager, QObject* parent)
    : QObject(parent), thread_(std::make_unique<RefreshAllThread>(manager, [this] { emit finished(); })) {}

RefreshAllRunner::~RefreshAllRunner() {
    stop();
}

void RefreshAllRunner::start() {
    thread_->start();
}

void RefreshAllRunner::stop() {
    if (!thread_) return;
    thread_->requestTermination();
    thread_.reset();  // joins
}

}  // namespace nimbrel::gui
