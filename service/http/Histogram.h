#pragma once
// Observations counted into buckets by upper bound (request durations, search times), with their
// sum and count, written as Prometheus' cumulative `_bucket{le=...}`, `_sum` and `_count`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ThreadAnnotations.h"

namespace nimbrel::service {

class Histogram {
  public:
    /// The buckets' upper bounds, finite and strictly increasing; the +Inf bucket is implied.
    using Config = std::vector<double>;
    static constexpr std::string_view kType = "histogram";

    /// Throws std::invalid_argument for bounds that are not finite and strictly increasing.
    explicit Histogram(const Config& upperBounds);

    void observe(double value);

    struct Snapshot {
        std::vector<std::uint64_t> cumulative;  // one per bound, then the +Inf bucket
        double sum = 0.0;
        std::uint64_t count = 0;
    };
    Snapshot snapshot() const;

    void render(std::string& out, std::string_view name, const std::vector<std::string>& labelNames,
                const std::vector<std::string>& labelValues) const;

    /// Bounds for durations in seconds, from a millisecond to a minute.
    static Config secondsBuckets();

  private:
    const std::vector<double> bounds_;
    mutable Mutex lock_;
    std::vector<std::uint64_t> counts_ NIMBREL_GUARDED_BY(lock_);  // per bucket, the last one +Inf
    double sum_ NIMBREL_GUARDED_BY(lock_) = 0.0;
};

}  // namespace nimbrel::service
