#pragma once
// An observer of an upgrade rollout that keeps what it is told, for tests that wait on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <vector>

#include "engine/upgrade/UpgradeRollout.h"
#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel::test {

class RolloutRecorder : public UpgradeRollout::Observer {
  public:
    struct Countdown {
        int secondsLeft;
        Clock::TimePoint at;  // by the clock given
    };

    explicit RolloutRecorder(const Clock& clock) : clock_(clock) {}

    /// Waits up to `limit` of real time for `done` over what was told so far.
    bool waitFor(const std::function<bool(const RolloutRecorder&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        MutexLock lock(mutex_);
        return told_.wait_for(lock, limit, [&]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return done(*this); });
    }
    /// A copy of what was told, for reading outside `waitFor`.
    template <typename Read>
    auto read(Read what) {
        MutexLock lock(mutex_);
        return what(*this);
    }

    // What was told; read under `waitFor` or `read`.
    std::optional<UpgradeRollout::Report> lastReport;
    std::optional<UpgradeRollout::Report> ended;
    int rebootsEnded = 0;
    std::vector<Countdown> countdowns;
    std::optional<Clock::TimePoint> searchWantedAt;
    std::optional<UpgradeRollout::Outcome> outcome;
    bool started = false;

    void phaseStarted(UpgradeRollout::Phase, std::size_t) override {
        note([&] { started = true; });
    }
    void rowsChanged(const UpgradeRollout::Report& report) override {
        note([&] { lastReport = report; });
    }
    void upgradeEnded(const UpgradeRollout::Report& report) override {
        note([&] { ended = report; });
    }
    void rebootEnded(const Devices&, const std::vector<JobStatus>&) override {
        note([&] { ++rebootsEnded; });
    }
    void countdown(int secondsLeft) override {
        note([&] { countdowns.push_back({secondsLeft, clock_.now()}); });
    }
    void searchWanted() override {
        note([&] { searchWantedAt = clock_.now(); });
    }
    void finished(UpgradeRollout::Outcome value) override {
        note([&] { outcome = value; });
    }

  private:
    template <typename Change>
    void note(Change change) {
        {
            MutexLock lock(mutex_);
            change();
        }
        told_.notify_all();
    }

    const Clock& clock_;
    Mutex mutex_;
    std::condition_variable_any told_;
};

}  // namespace nimbrel::test
