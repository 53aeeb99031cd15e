#pragma once
// The progress rule of a running search, ticked for every face by the search's driver on the
// connection loop (SearchDriver).

#include <string>

#include "engine/discovery/SearchManager.h"

namespace nimbrel {

class SearchProgress {
  public:
    SearchProgress(SearchManager& manager, const Settings& settings);

    /// Call when the progress is first shown: picks the tick interval, the step and the
    /// parameter text for the running search's mode.
    void show();

    struct Tick {
        bool finished = false;
        int position = 0;  // 0..100
    };
    /// One timer tick: finished once the sending endpoint has sent its last cycle; otherwise one
    /// step forward for every tick that saw new cycles.
    Tick tick();

    int intervalMs() const { return intervalMs_; }
    int step() const { return step_; }
    int position() const { return position_; }
    const std::string& parameterText() const { return parameterText_; }
    /// The numbers of the parameter text.
    int shownRetryCount() const { return shownCount_; }
    int shownRetryIntervalMs() const { return retryInterval_; }
    /// "Retry count = N, retry interval = MS (ms)".
    static std::string parameterTextFor(int count, int intervalMs);

  private:
    SearchManager& manager_;
    int retryCount_;
    int retryInterval_;
    int multicastRetryCount_;
    int intervalMs_;
    int step_;
    int position_ = 10;
    int shownCycles_ = 0;
    int shownCount_ = 0;
    std::string parameterText_;
};

}  // namespace nimbrel
