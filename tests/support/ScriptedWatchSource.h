#pragma once
// A watch's searches from a script: each takes the script's time on its loop's clock, then answers
// the script's next round (once they run out, what its generator makes, or an empty search). The
// script records when each search began and how many were called off.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/session/WatchSource.h"
#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel::test {

/// What the scripted source was asked and what it answers, shared by the test and the source.
struct Script {
    Mutex mutex;
    std::deque<WatchSource::Found> rounds NIMBREL_GUARDED_BY(mutex);
    std::function<WatchSource::Found()> generate NIMBREL_GUARDED_BY(mutex);
    std::chrono::milliseconds searchTakes NIMBREL_GUARDED_BY(mutex){3000};
    std::vector<Clock::TimePoint> begun NIMBREL_GUARDED_BY(mutex);
    int cancelled NIMBREL_GUARDED_BY(mutex) = 0;

    void add(WatchSource::Found f) {
        MutexLock lock(mutex);
        rounds.push_back(std::move(f));
    }
    std::vector<Clock::TimePoint> begins() {
        MutexLock lock(mutex);
        return begun;
    }
};

class ScriptedSource final : public WatchSource {
  public:
    ScriptedSource(EventLoop& loop, std::shared_ptr<Script> script)
        : loop_(loop), script_(std::move(script)) {}
    ~ScriptedSource() override { loop_.cancel(timer_); }

    void begin(ProgressCallback onProgress, DoneCallback done) override {
        Found next;
        std::chrono::milliseconds takes;
        {
            MutexLock lock(script_->mutex);
            script_->begun.push_back(loop_.now());
            if (!script_->rounds.empty()) {
                next = std::move(script_->rounds.front());
                script_->rounds.pop_front();
            } else if (script_->generate) {
                next = script_->generate();
            }
            takes = script_->searchTakes;
        }
        onProgress(SearchDriver::Progress{10, 1, 2, 0, 1, 1000, true});
        if (takes == std::chrono::milliseconds(0)) {
            done(std::move(next));
            return;
        }
        timer_ = loop_.after(takes, [this, done = std::move(done), next = std::move(next)]() mutable {
            timer_ = 0;
            done(std::move(next));
        });
    }
    void cancel() override {
        loop_.cancel(timer_);
        timer_ = 0;
        MutexLock lock(script_->mutex);
        ++script_->cancelled;
    }

  private:
    EventLoop& loop_;
    std::shared_ptr<Script> script_;
    EventLoop::TimerId timer_ = 0;
};

}  // namespace nimbrel::test
