#include "service/http/Histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "service/http/PrometheusText.h"

namespace nimbrel::service {

Histogram::Histogram(const Config& upperBounds) : bounds_(upperBounds), counts_(upperBounds.size() + 1, 0) {
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        if (!std::isfinite(bounds_[i]) || (i > 0 && bounds_[i] <= bounds_[i - 1]))
            throw std::invalid_argument("histogram bounds must be finite and strictly increasing");
    }
}

void Histogram::observe(double value) {
    if (std::isnan(value)) return;
    // The first bucket whose bound is at least the value ("le" is inclusive).
    const auto bucket =
        static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    MutexLock hold(lock_);
    ++counts_[bucket];
    sum_ += value;
}

Histogram::Snapshot Histogram::snapshot() const {
    Snapshot taken;
    taken.cumulative.reserve(bounds_.size() + 1);
    MutexLock hold(lock_);
    std::uint64_t running = 0;
    for (const auto count : counts_) {
        running += count;
        taken.cumulative.push_back(running);
    }
    taken.sum = sum_;
    taken.count = running;
    return taken;
}

void Histogram::render(std::string& out, std::string_view name, const std::vector<std::string>& labelNames,
                       const std::vector<std::string>& labelValues) const {
    const Snapshot taken = snapshot();
    std::string bound;
    for (std::size_t i = 0; i < taken.cumulative.size(); ++i) {
        bound.clear();
        if (i < bounds_.size())
            appendSampleValue(bound, bounds_[i]);
        else
            bound = "+Inf";
        out += name;
        out += "_bucket";
        appendLabels(out, labelNames, labelValues, "le", bound);
        out += ' ';
        out += std::to_string(taken.cumulative[i]);
        out += '\n';
    }
    out += name;
    out += "_sum";
    appendLabels(out, labelNames, labelValues);
    out += ' ';
    appendSampleValue(out, taken.sum);
    out += '\n';
    out += name;
    out += "_count";
    appendLabels(out, labelNames, labelValues);
    out += ' ';
    out += std::to_string(taken.count);
    out += '\n';
}

Histogram::Config Histogram::secondsBuckets() {
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
}

}  // namespace nimbrel::service
