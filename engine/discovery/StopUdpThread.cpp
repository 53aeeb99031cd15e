/*
 * Runs haltUdpServers on its own thread; the destructor joins it, so the controller must outlive
 * this object.
 */
#include "engine/discovery/StopUdpThread.h"

#include "engine/discovery/DiscoveryController.h"

namespace nimbrel {

StopUdpThread::~StopUdpThread() {
    if (thread_.joinable()) thread_.join();
}

void StopUdpThread::start(std::function<void()> ended) {
    if (thread_.joinable()) return;
    done_ = false;
    thread_ = std::jthread([this, ended = std::move(ended)] {
        // Stored before done_, so whoever sees done() true reads the final result.
        stopped_ = controller_.haltUdpServers();
        done_ = true;
        if (ended) ended();
    });
}

}  // namespace nimbrel
