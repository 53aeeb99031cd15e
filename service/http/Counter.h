#pragma once
// A count that only goes up (requests answered, clients dropped), safe to bump from any thread.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::service {

class Counter {
  public:
    struct Config {};
    static constexpr std::string_view kType = "counter";

    explicit Counter(const Config& = {}) {}

    /// Adds `amount`; a negative or not-a-number amount is ignored, as a counter never goes down.
    void add(double amount = 1.0) {
        if (amount >= 0.0) value_.fetch_add(amount, std::memory_order_relaxed);
    }
    double value() const { return value_.load(std::memory_order_relaxed); }

    void render(std::string& out, std::string_view name, const std::vector<std::string>& labelNames,
                const std::vector<std::string>& labelValues) const;

  private:
    std::atomic<double> value_{0.0};
};

}  // namespace nimbrel::service
