#pragma once
// The service's metrics, written in the Prometheus text exposition format for `/metrics`.
// Families are registered once (at start-up) and updated from any thread; values that live
// elsewhere (a store's counts) are refreshed by collect hooks just before each rendering.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/http/Counter.h"
#include "service/http/Gauge.h"
#include "service/http/Histogram.h"
#include "service/http/MetricFamily.h"

namespace nimbrel::service {

class MetricsRegistry {
  public:
    /// The Content-Type of `render()`'s text.
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsRegistry() = default;
    MetricsRegistry(const MetricsRegistry&) = delete;
    MetricsRegistry& operator=(const MetricsRegistry&) = delete;

    // Each throws std::invalid_argument for an invalid or already registered name or label name.
    // The family lives as long as the registry.
    MetricFamily<Counter>& counter(const std::string& name, const std::string& help,
                                   std::vector<std::string> labelNames = {});
    MetricFamily<Gauge>& gauge(const std::string& name, const std::string& help,
                               std::vector<std::string> labelNames = {});
    MetricFamily<Histogram>& histogram(const std::string& name, const std::string& help,
                                       std::vector<std::string> labelNames,
                                       Histogram::Config upperBounds = Histogram::secondsBuckets());

    /// Runs before every rendering, on the rendering thread; it must not render itself.
    void addCollectHook(std::function<void()> hook);

    /// Every family in the order registered.
    std::string render() const;

  private:
    void checkNew(const std::string& name, const std::vector<std::string>& labelNames, bool histogram) const
        NIMBREL_REQUIRES(lock_);

    mutable Mutex lock_;
    std::vector<std::unique_ptr<MetricFamilyBase>> families_ NIMBREL_GUARDED_BY(lock_);
    std::vector<std::function<void()>> hooks_ NIMBREL_GUARDED_BY(lock_);
};

}  // namespace nimbrel::service
