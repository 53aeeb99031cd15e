/*
 * Drives one search from start to halt on the caller's thread. After a successful start, a loop
 * waits for device changes or the next tick, reports progress, and leaves on enough, cancel or the
 * last cycle; each of these ends in haltUdpServers.
 */
#include "engine/discovery/SearchRun.h"

#include <algorithm>
#include <chrono>

#include "engine/discovery/DiscoveryController.h"
#include "engine/discovery/SearchProgress.h"

namespace nimbrel {

SearchRun::SearchRun(SearchManager& manager, Prompter& prompter, const Settings& settings)
    : manager_(manager), prompter_(prompter), settings_(settings) {}

void SearchRun::cancel() {
    stop_.request_stop();
}

bool SearchRun::run(SearchMode mode, const std::string& target, const std::function<bool()>& enough,
                    const ProgressCallback& onProgress) {
    // A run cancelled beforehand returns true, since false is kept for a search that could not
    // start.
    if (cancelled()) return true;
    DiscoveryController discovery(manager_, prompter_, settings_);
    if (!discovery.startSearch(mode, target)) return false;
    SearchProgress progress(manager_, settings_);
    progress.show();
    // Read after startSearch; a limit of 5 gives 6 requests, and the reported count is capped at
    // that.
    const int requests = manager_.cycleLimit.load() + 1;
    const auto report = [&](int position) {
        if (!onProgress) return;
        onProgress(Progress{position, std::min(manager_.cyclesSent.load(), requests), requests,
                            manager_.deviceCount(mode), progress.parameterText()});
    };
    report(progress.position());
    const std::stop_token stop = stop_.get_token();
    // Without a condition from the caller, new devices never end the wait early.
    const std::function<bool()> done = enough ? enough : std::function<bool()>([] { return false; });
    while (!stop.stop_requested()) {
        // Woken by each new device and by a cancel, so neither waits for the next tick.
        const auto tickDue = ChangeSignal::Clock::now() + std::chrono::milliseconds(progress.intervalMs());
        if (manager_.deviceChanges().waitUntil(done, tickDue, stop)) break;
        if (stop.stop_requested()) break;
        const SearchProgress::Tick tick = progress.tick();
        report(tick.position);
        if (tick.finished) break;
    }
    discovery.haltUdpServers();
    return true;
}

}  // namespace nimbrel
