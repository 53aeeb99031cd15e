#pragma once
// Runs a step on the thread that owns the user interface and waits for it. The desktop program
// hands the step to its event loop; the command line and tests, which have no such thread, run it
// on the spot.

#include <functional>

namespace nimbrel {

class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;
    virtual void runSync(const std::function<void()>& step) = 0;
};

class InlineDispatcher final : public UiDispatcher {
public:
    void runSync(const std::function<void()>& step) override { step(); }
};

}  // namespace nimbrel
