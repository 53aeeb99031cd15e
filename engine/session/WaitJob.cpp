#include "engine/session/WaitJob.h"

#include <algorithm>

#include "engine/device/ConnectionLoop.h"

namespace nimbrel {

WaitJob::WaitJob(Context context, std::function<bool()> done, int tickLimit)
    : context_(std::move(context)),
      loop_(context_.manager.connectionLoop().loop()),
      done_(std::move(done)),
      tickLimit_(tickLimit) {}

WaitJob::~WaitJob() {
    loop_.cancel(timer_);
}

void WaitJob::start() {
    // The first look comes with the first tick, as the window's wait always had it.
    timer_ = loop_.after(kTick, [this] { tick(); });
}

void WaitJob::tick() {
    timer_ = 0;
    if (finished_) return;
    if (done_()) {
        finish(WaitEnd::Done);
        return;
    }
    ++ticks_;
    context_.events.push(event::JobProgress{context_.id, std::min(100, 10 * ticks_),
                                            std::min(100, 10 * ticks_), ticks_, tickLimit_, false});
    if (ticks_ >= tickLimit_) {
        finish(WaitEnd::TimedOut);
        return;
    }
    timer_ = loop_.after(kTick, [this] { tick(); });
}

void WaitJob::cancel() {
    finish(WaitEnd::Cancelled);
}

void WaitJob::finish(WaitEnd end) {
    if (finished_) return;
    finished_ = true;
    loop_.cancel(timer_);
    timer_ = 0;
    context_.events.push(event::JobFinished{context_.id, WaitSummary{end, ticks_}});
    context_.finished();
}

}  // namespace nimbrel
