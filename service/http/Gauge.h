#pragma once
// A value that goes up and down (open connections, devices answering), safe from any thread.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::service {

class Gauge {
  public:
    struct Config {};
    static constexpr std::string_view kType = "gauge";

    explicit Gauge(const Config& = {}) {}

    void set(double value) { value_.store(value, std::memory_order_relaxed); }
    void add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
    double value() const { return value_.load(std::memory_order_relaxed); }

    void render(std::string& out, std::string_view name, const std::vector<std::string>& labelNames,
                const std::vector<std::string>& labelValues) const;

  private:
    std::atomic<double> value_{0.0};
};

}  // namespace nimbrel::service
