#include "engine/discovery/SearchRun.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "engine/discovery/DiscoveryController.h"
#include "engine/discovery/SearchDriver.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

namespace {

// What the driver reports on the loop, for the waiting thread to take.
struct Reports {
    Mutex mutex;
    std::deque<SearchDriver::Progress> progress NIMBREL_GUARDED_BY(mutex);
    bool ended NIMBREL_GUARDED_BY(mutex) = false;
};

}  // namespace

SearchRun::SearchRun(SearchManager& manager, Prompter& prompter, const Settings& settings)
    : manager_(manager), prompter_(prompter), settings_(settings) {}

void SearchRun::cancel() {
    stop_.request_stop();
}

bool SearchRun::run(SearchMode mode, const std::string& target, const std::function<bool()>& enough,
                    const ProgressCallback& onProgress) {
    if (cancelled()) return true;
    DiscoveryController discovery(manager_, prompter_, settings_);
    if (!discovery.startSearch(mode, target)) return false;

    ConnectionLoop& connections = manager_.connectionLoop();
    ChangeSignal& changes = manager_.deviceChanges();
    auto reports = std::make_shared<Reports>();
    std::unique_ptr<SearchDriver> driver;
    // Each report wakes this thread as a new device does.
    connections.runAndWait([&] {
        driver = std::make_unique<SearchDriver>(
            manager_, settings_, mode,
            [reports, &changes](const SearchDriver::Progress& progress) {
                {
                    MutexLock lock(reports->mutex);
                    reports->progress.push_back(progress);
                }
                changes.notify();
            },
            [reports, &changes](SearchDriver::End) {
                {
                    MutexLock lock(reports->mutex);
                    reports->ended = true;
                }
                changes.notify();
            });
        driver->start();
    });

    // Delivers the reports so far on this thread; true once the driver has ended.
    const auto deliver = [&] {
        std::deque<SearchDriver::Progress> taken;
        bool ended;
        {
            MutexLock lock(reports->mutex);
            taken.swap(reports->progress);
            ended = reports->ended;
        }
        for (const SearchDriver::Progress& p : taken) {
            if (onProgress) {
                onProgress(Progress{p.position, p.request, p.requests, p.answered,
                                    SearchProgress::parameterTextFor(p.retryCount, p.retryIntervalMs)});
            }
        }
        return ended;
    };
    const auto news = [&] {
        MutexLock lock(reports->mutex);
        return reports->ended || !reports->progress.empty();
    };
    const std::stop_token stop = stop_.get_token();
    while (!deliver() && !stop.stop_requested()) {
        bool enoughNow = false;
        changes.waitUntil(
            [&] {
                enoughNow = enough && enough();
                return enoughNow || news();
            },
            ChangeSignal::Clock::now() + std::chrono::hours(24), stop);
        if (enoughNow) break;
    }
    connections.runAndWait([&] { driver.reset(); });
    discovery.haltUdpServers();
    return true;
}

}  // namespace nimbrel
