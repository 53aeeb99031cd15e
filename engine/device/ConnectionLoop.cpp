#include "engine/device/ConnectionLoop.h"

#include <latch>

namespace nimbrel {

ConnectionLoop::ConnectionLoop() : thread_([this] { loop_.run(); }) {}

ConnectionLoop::~ConnectionLoop() {
    loop_.stop();
    thread_.join();
}

void ConnectionLoop::runAndWait(const std::function<void()>& task) {
    if (isInLoopThread()) {
        task();
        return;
    }
    std::latch done(1);
    loop_.post([&] {
        task();
        done.count_down();
    });
    done.wait();
}

}  // namespace nimbrel
