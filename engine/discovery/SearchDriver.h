#pragma once
// The clock of a running search, for every face: on the connection loop, a timer ticks the
// progress rule at the mode's interval and reports each step, then the end once the last cycle
// has gone out. The face opens the discovery endpoints before and stops them after, as the
// user's waits need; the driver only paces and reports.

#include <cstddef>
#include <functional>

#include "engine/discovery/SearchManager.h"
#include "engine/discovery/SearchProgress.h"
#include "platform/EventLoop.h"

namespace nimbrel {

class SearchDriver {
  public:
    struct Progress {
        int position = 0;  // 0..100, the search window's rule
        int request = 0;   // requests sent so far
        int requests = 0;  // the first request and the retries
        std::size_t answered = 0;
        int retryCount = 0;       // as the parameter line shows them
        int retryIntervalMs = 0;  //
        bool first = false;       // the report made as the search starts, before any tick
    };
    enum class End { Finished, Cancelled };
    using ProgressCallback = std::function<void(const Progress&)>;
    using EndCallback = std::function<void(End)>;

    /// On the loop's thread, as everything of a driver. `settings` outlives it.
    SearchDriver(SearchManager& manager, const Settings& settings, SearchMode mode,
                 ProgressCallback onProgress, EndCallback onEnd);
    ~SearchDriver();
    SearchDriver(const SearchDriver&) = delete;
    SearchDriver& operator=(const SearchDriver&) = delete;

    /// Reports where the search starts and sets the first tick.
    void start();
    /// Ends the driving at once and reports it; nothing after.
    void cancel();
    bool running() const { return running_; }
    int intervalMs() const { return progress_.intervalMs(); }

  private:
    void tick();
    Progress report(int position, bool first) const;
    void end(End how);

    SearchManager& manager_;
    EventLoop& loop_;
    SearchMode mode_;
    SearchProgress progress_;
    ProgressCallback onProgress_;
    EndCallback onEnd_;
    EventLoop::TimerId timer_ = 0;
    bool running_ = false;
};

}  // namespace nimbrel
