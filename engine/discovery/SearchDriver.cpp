#include "engine/discovery/SearchDriver.h"

#include <algorithm>
#include <chrono>

#include "engine/device/ConnectionLoop.h"

namespace nimbrel {

SearchDriver::SearchDriver(SearchManager& manager, const Settings& settings, SearchMode mode,
                           ProgressCallback onProgress, EndCallback onEnd)
    : manager_(manager),
      loop_(manager.connectionLoop().loop()),
      mode_(mode),
      progress_(manager, settings),
      onProgress_(std::move(onProgress)),
      onEnd_(std::move(onEnd)) {}

SearchDriver::~SearchDriver() {
    loop_.cancel(timer_);
}

void SearchDriver::start() {
    if (running_) return;
    running_ = true;
    progress_.show();
    if (onProgress_) onProgress_(report(progress_.position(), true));
    // A non-positive interval would tick without pause; the window's timer took a second then.
    timer_ =
        loop_.after(std::chrono::milliseconds(intervalMs() > 0 ? intervalMs() : 1000), [this] { tick(); });
}

void SearchDriver::tick() {
    timer_ = 0;
    const SearchProgress::Tick step = progress_.tick();
    if (onProgress_) onProgress_(report(step.position, false));
    if (step.finished) {
        end(End::Finished);
        return;
    }
    timer_ =
        loop_.after(std::chrono::milliseconds(intervalMs() > 0 ? intervalMs() : 1000), [this] { tick(); });
}

void SearchDriver::cancel() {
    if (running_) end(End::Cancelled);
}

void SearchDriver::end(End how) {
    loop_.cancel(timer_);
    timer_ = 0;
    running_ = false;
    if (onEnd_) onEnd_(how);
}

SearchDriver::Progress SearchDriver::report(int position, bool first) const {
    const int requests = manager_.cycleLimit() + 1;
    return Progress{position,
                    std::min(manager_.cyclesSent(), requests),
                    requests,
                    manager_.deviceCount(mode_),
                    progress_.shownRetryCount(),
                    progress_.shownRetryIntervalMs(),
                    first};
}

}  // namespace nimbrel
