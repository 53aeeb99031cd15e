#include "service/http/HttpMetrics.h"

#include <string>

#include "service/http/MetricsRegistry.h"

namespace nimbrel::service {

HttpMetrics::HttpMetrics(MetricsRegistry& registry)
    : requests_(registry.counter("nimbrel_http_requests_total", "API requests answered, by route and status.",
                                 {"method", "route", "code"})),
      durations_(registry.histogram("nimbrel_http_request_duration_seconds",
                                    "Time from a request's last byte read to its answer written.",
                                    {"route"})),
      open_(registry.gauge("nimbrel_http_open_connections", "HTTPS connections open.").only()),
      refused_(registry
                   .counter("nimbrel_http_refused_connections_total",
                            "Connections closed at once because the connection bound was reached.")
                   .only()) {}

void HttpMetrics::request(std::string_view method, std::string_view route, unsigned status, double seconds) {
    const std::string routeLabel = route.empty() ? "unmatched" : std::string(route);
    requests_.with({std::string(method), routeLabel, std::to_string(status)}).add();
    durations_.with({routeLabel}).observe(seconds);
}

}  // namespace nimbrel::service
