#include "engine/discovery/StopUdpThread.h"

#include "engine/discovery/DiscoveryController.h"

namespace nimbrel {

StopUdpThread::~StopUdpThread() {
    if (thread_.joinable()) thread_.join();
}

void StopUdpThread::start() {
    if (thread_.joinable()) return;
    done_ = false;
    thread_ = std::jthread([this] {
        stopped_ = controller_.haltUdpServers();
        done_ = true;
    });
}

}  // namespace nimbrel
