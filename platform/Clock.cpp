#include "platform/Clock.h"

namespace nimbrel {

namespace {

class MonotonicClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& Clock::monotonic() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace nimbrel
