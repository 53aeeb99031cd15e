#include "engine/session/SearchWatchSource.h"

#include <chrono>
#include <utility>

#include "engine/list/DeviceList.h"

namespace nimbrel {

namespace {

Settings searchSettings(const Settings& base, const WatchOptions& options) {
    Settings settings = base;
    if (options.retryCount) {
        settings.retryCount = *options.retryCount;
        // One retry option for every kind of search, as on the command line.
        settings.multicastRetryCount = *options.retryCount;
    }
    if (options.retryIntervalMs) settings.retryInterval = *options.retryIntervalMs;
    return settings;
}

}  // namespace

SearchWatchSource::SearchWatchSource(SearchManager& manager, const WatchOptions& options)
    : manager_(manager),
      mode_(options.mode),
      address_(options.address),
      settings_(searchSettings(manager.settings(), options)),
      discovery_(manager, unheard_, settings_) {
    // On the loop, an endpoint's stop is what the loop does on its next turn: waiting for it here
    // would hold the very loop that does it. Asked for, it takes no further answer.
    discovery_.setStopTimeout(std::chrono::milliseconds(0));
}

SearchWatchSource::~SearchWatchSource() {
    driver_.reset();
    discovery_.haltUdpServers();
}

void SearchWatchSource::begin(ProgressCallback onProgress, DoneCallback done) {
    // The last search's driver ended long ago; it goes here, never inside its own call.
    driver_.reset();
    onProgress_ = std::move(onProgress);
    done_ = std::move(done);
    if (!discovery_.startSearch(mode_, address_)) {
        Found found;
        found.failure = discovery_.lastFailure();
        found.failureError = discovery_.lastFailureError();
        if (found.failure == DiscoveryFailure::None) found.failure = DiscoveryFailure::Socket;
        discovery_.haltUdpServers();
        std::exchange(done_, nullptr)(std::move(found));
        return;
    }
    driver_ = std::make_unique<SearchDriver>(
        manager_, settings_, mode_,
        [this](const SearchDriver::Progress& progress) {
            if (onProgress_) onProgress_(progress);
        },
        [this](SearchDriver::End how) { onEnd(how); });
    driver_->start();
}

void SearchWatchSource::cancel() {
    done_ = nullptr;
    if (driver_) driver_->cancel();
}

void SearchWatchSource::onEnd(SearchDriver::End how) {
    discovery_.haltUdpServers();
    if (how == SearchDriver::End::Cancelled || !done_) return;
    Found found;
    const Devices devices = manager_.devices(mode_);
    found.devices.reserve(devices.size());
    for (const DevicePtr& device : devices) found.devices.push_back(device->identity());
    found.clashes = manager_.macClashes();
    found.refused = manager_.refusedAnswers();
    found.malformed = manager_.malformedAnswers();
    logSearchEnd(manager_, found.devices.size());
    std::exchange(done_, nullptr)(std::move(found));
}

}  // namespace nimbrel
