#pragma once
// The continuous watch as a session job: a search every interval on a loop timer, each compared
// with the one before (FleetWatch) and its differences reported as device events, then the
// search's own end (event::WatchRound), so that a face can take a whole search at once.

#include <memory>

#include "engine/discovery/FleetWatch.h"
#include "engine/session/SessionJob.h"
#include "engine/session/WatchOptions.h"
#include "engine/session/WatchSource.h"
#include "platform/EventLoop.h"

namespace nimbrel {

class WatchJob final : public SessionJob {
  public:
    /// Without `source` the job runs the discovery search of `options` (SearchWatchSource).
    WatchJob(Context context, WatchOptions options, std::unique_ptr<WatchSource> source);
    ~WatchJob() override;

    /// The first search at once.
    void start() override;
    void cancel() override;

  private:
    void beginRound();
    void onFound(WatchSource::Found found);
    /// The device events of one search, from the table's differences.
    void report(const WatchSource::Found& found, const std::vector<FleetEvent>& differences);
    void finish(WatchEndReason reason);

    Context context_;
    EventLoop& loop_;
    WatchOptions options_;
    std::unique_ptr<WatchSource> source_;
    FleetWatch fleet_;
    EventLoop::TimerId timer_ = 0;
    int round_ = 0;  // the running or last search's, from 1
    Clock::TimePoint roundStarted_{};
    bool searching_ = false;
    bool finished_ = false;
};

}  // namespace nimbrel
