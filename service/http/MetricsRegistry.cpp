/*
 * Registers metric families under one lock and renders them into a single text. A new family's
 * name and labels are checked before it is built, so a refused one leaves the registry as it was;
 * the caller then gets a reference to keep for updates. Rendering runs the collect hooks without
 * the lock, then takes the lock again and lets each family append itself.
 */
#include "service/http/MetricsRegistry.h"

#include <stdexcept>
#include <utility>

#include "service/http/PrometheusText.h"

namespace nimbrel::service {

// Compares the name with every registered family whatever its kind, so a counter and a gauge can't
// share one. The callers run it before they move labelNames away.
void MetricsRegistry::checkNew(const std::string& name, const std::vector<std::string>& labelNames,
                               bool histogram) const {
    if (!isValidMetricName(name)) throw std::invalid_argument("invalid metric name: " + name);
    for (const auto& family : families_) {
        if (family->name() == name) throw std::invalid_argument("metric registered twice: " + name);
    }
    for (std::size_t i = 0; i < labelNames.size(); ++i) {
        // A histogram can't take "le" as its own label, since its bucket lines carry a label of
        // that name.
        if (!isValidLabelName(labelNames[i]) || (histogram && labelNames[i] == "le"))
            throw std::invalid_argument(name + ": invalid label name: " + labelNames[i]);
        // Each label is compared with those before it: for {"a", "b", "a"}, i = 2 meets j = 0 and
        // throws.
        for (std::size_t j = 0; j < i; ++j) {
            if (labelNames[j] == labelNames[i])
                throw std::invalid_argument(name + ": label twice: " + labelNames[i]);
        }
    }
}

MetricFamily<Counter>& MetricsRegistry::counter(const std::string& name, const std::string& help,
                                                std::vector<std::string> labelNames) {
    MutexLock hold(lock_);
    checkNew(name, labelNames, false);
    auto family =
        std::make_unique<MetricFamily<Counter>>(name, help, std::move(labelNames), Counter::Config{});
    // Taken before the pointer is moved. The family stays where it is on the heap, so the
    // reference holds when families_ grows.
    auto& made = *family;
    families_.push_back(std::move(family));
    return made;
}

MetricFamily<Gauge>& MetricsRegistry::gauge(const std::string& name, const std::string& help,
                                            std::vector<std::string> labelNames) {
    MutexLock hold(lock_);
    checkNew(name, labelNames, false);
    auto family = std::make_unique<MetricFamily<Gauge>>(name, help, std::move(labelNames), Gauge::Config{});
    auto& made = *family;
    families_.push_back(std::move(family));
    return made;
}

MetricFamily<Histogram>& MetricsRegistry::histogram(const std::string& name, const std::string& help,
                                                    std::vector<std::string> labelNames,
                                                    Histogram::Config upperBounds) {
    Histogram check(upperBounds);  // the bounds are refused here rather than at the first series
    MutexLock hold(lock_);
    checkNew(name, labelNames, true);
    auto family =
        std::make_unique<MetricFamily<Histogram>>(name, help, std::move(labelNames), std::move(upperBounds));
    auto& made = *family;
    families_.push_back(std::move(family));
    return made;
}

void MetricsRegistry::addCollectHook(std::function<void()> hook) {
    MutexLock hold(lock_);
    hooks_.push_back(std::move(hook));
}

std::string MetricsRegistry::render() const {
    std::vector<std::function<void()>> hooks;
    {
        MutexLock hold(lock_);
        // A copy, so a hook added meanwhile can't disturb the loop below; it runs from the next
        // rendering on.
        hooks = hooks_;
    }
    // Outside the lock: a hook updates families, which take their own locks.
    for (const auto& hook : hooks) hook();
    std::string out;
    MutexLock hold(lock_);
    for (const auto& family : families_) family->render(out);
    return out;
}

}  // namespace nimbrel::service
