#include "engine/discovery/StopUdpThread.h"

#include "engine/discovery/DiscoveryController.h"

namespace nimbrel {

StopUdpThread::~StopUdpThread() {
    // An `ended` running now finishes first.
    MutexLock lock(shared_->mutex);
    shared_->ended = nullptr;
}

void StopUdpThread::start(std::function<void()> ended) {
    if (started_) return;
    started_ = true;
    {
        MutexLock lock(shared_->mutex);
        shared_->ended = std::move(ended);
    }
    controller_.haltUdpServersOnLoop([shared = shared_](bool stopped) {
        shared->stopped = stopped;
        shared->done = true;
        MutexLock lock(shared->mutex);
        if (shared->ended) shared->ended();
    });
}

}  // namespace nimbrel
