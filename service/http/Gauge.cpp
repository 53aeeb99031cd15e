#include "service/http/Gauge.h"

#include "service/http/PrometheusText.h"

namespace nimbrel::service {

void Gauge::render(std::string& out, std::string_view name, const std::vector<std::string>& labelNames,
                   const std::vector<std::string>& labelValues) const {
    out += name;
    appendLabels(out, labelNames, labelValues);
    out += ' ';
    appendSampleValue(out, value());
    out += '\n';
}

}  // namespace nimbrel::service
