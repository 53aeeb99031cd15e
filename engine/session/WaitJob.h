#pragma once
// A wait for work that runs outside the session (a serial module transfer, a single device's
// change): once a second on a loop timer it looks whether the work is done, and gives up after
// its tick limit. Each tick goes out as JobProgress, the end as JobFinished with a WaitSummary.

#include <chrono>
#include <functional>

#include "engine/session/SessionJob.h"
#include "platform/EventLoop.h"

namespace nimbrel {

class WaitJob final : public SessionJob {
  public:
    static constexpr std::chrono::milliseconds kTick{1000};

    /// `done` runs on the loop and must not wait.
    WaitJob(Context context, std::function<bool()> done, int tickLimit);
    ~WaitJob() override;

    void start() override;
    void cancel() override;

  private:
    void tick();
    void finish(WaitEnd end);

    Context context_;
    EventLoop& loop_;
    std::function<bool()> done_;
    const int tickLimit_;
    int ticks_ = 0;
    bool finished_ = false;
    EventLoop::TimerId timer_ = 0;
};

}  // namespace nimbrel
