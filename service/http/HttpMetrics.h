#pragma once
// What the HTTPS server counts of itself: requests by route and status, their durations,
// connections open and refused.

#include <string_view>

#include "service/http/Counter.h"
#include "service/http/Gauge.h"
#include "service/http/Histogram.h"
#include "service/http/MetricFamily.h"

namespace nimbrel::service {

class MetricsRegistry;

class HttpMetrics {
  public:
    explicit HttpMetrics(MetricsRegistry& registry);

    /// `route` is the pattern that matched (empty when none did, so an unknown path cannot make
    /// a series of its own).
    void request(std::string_view method, std::string_view route, unsigned status, double seconds);
    void connectionOpened() { open_.add(1); }
    void connectionClosed() { open_.add(-1); }
    void connectionRefused() { refused_.add(); }

  private:
    MetricFamily<Counter>& requests_;
    MetricFamily<Histogram>& durations_;
    Gauge& open_;
    Counter& refused_;
};

}  // namespace nimbrel::service
