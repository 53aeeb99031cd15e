#pragma once
// A job on an event loop following a change signal: each change posts the job one look at what
// it waits for, however many changes come before that look runs, and the notifying thread never
// waits. Made, used and destroyed on the loop's thread; a look posted before it went never runs.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/ChangeSignal.h"

namespace nimbrel {

class EventLoop;

class ChangeLook {
  public:
    ChangeLook(ChangeSignal& signal, EventLoop& loop, std::function<void()> look);
    ~ChangeLook();
    ChangeLook(const ChangeLook&) = delete;
    ChangeLook& operator=(const ChangeLook&) = delete;

  private:
    struct Shared {
        explicit Shared(std::function<void()> look) : look(std::move(look)) {}
        std::function<void()> look;
        std::atomic<bool> posted{false};
        bool alive = true;  // the loop's own
    };

    std::shared_ptr<Shared> shared_;
    ChangeSignal::Listener listener_;
};

}  // namespace nimbrel
