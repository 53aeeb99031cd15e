#include "engine/discovery/SearchProgress.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel {

namespace {

constexpr int kAddressListTickMs = 2000;

// A count of 0 would divide by zero; such a search still advances in one step.
int stepFor(int span, int count) {
    return count > 0 ? span / count : span;
}

}  // namespace

std::string SearchProgress::parameterTextFor(int count, int intervalMs) {
    char text[96];
    std::snprintf(text, sizeof text, "Retry count = %d, retry interval = %d (ms)", count, intervalMs);
    return text;
}

SearchProgress::SearchProgress(SearchManager& manager, const Settings& settings)
    : manager_(manager),
      retryCount_(settings.retryCount),
      retryInterval_(settings.retryInterval),
      multicastRetryCount_(settings.multicastRetryCount),
      intervalMs_(settings.retryInterval),
      step_(stepFor(90, settings.retryCount)) {}

void SearchProgress::show() {
    if (manager_.searchMode() == SearchMode::AddressList) {
        intervalMs_ = kAddressListTickMs;
        step_ = stepFor(80, multicastRetryCount_);
        shownCount_ = multicastRetryCount_;
    } else {
        shownCount_ = retryCount_;
    }
    parameterText_ = parameterTextFor(shownCount_, retryInterval_);
}

SearchProgress::Tick SearchProgress::tick() {
    if (manager_.searchFinished()) {
        position_ = 100;
        return {true, position_};
    }
    const int sent = manager_.cyclesSent();
    if (shownCycles_ < sent && position_ < 100) {
        position_ = std::min(100, position_ + step_);
        shownCycles_ = sent;
    }
    return {false, position_};
}

}  // namespace nimbrel
