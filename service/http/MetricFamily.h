#pragma once
// All series of one metric: one name, one help text, one set of label names, and a series of the
// metric's kind for each set of label values in use.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/http/PrometheusText.h"

namespace nimbrel::service {

/// What the registry keeps of a family of any kind.
class MetricFamilyBase {
  public:
    virtual ~MetricFamilyBase() = default;
    virtual const std::string& name() const = 0;
    /// Its HELP and TYPE lines and every series.
    virtual void render(std::string& out) const = 0;
};

template <class Metric>
class MetricFamily final : public MetricFamilyBase {
  public:
    MetricFamily(std::string name, std::string help, std::vector<std::string> labelNames,
                 typename Metric::Config config)
        : name_(std::move(name)),
          help_(std::move(help)),
          labelNames_(std::move(labelNames)),
          config_(std::move(config)) {
        // A family without labels has its one series from the start, so it is exposed as zero.
        if (labelNames_.empty())
            series_.emplace(std::vector<std::string>{}, std::make_unique<Metric>(config_));
    }

    /// The series for these label values (one per label name, in order), made on first use. It
    /// lives as long as the family unless `remove` or `clear` drops it. Throws
    /// std::invalid_argument when the number of values is not the number of label names.
    Metric& with(const std::vector<std::string>& labelValues) {
        if (labelValues.size() != labelNames_.size())
            throw std::invalid_argument(name_ + ": " + std::to_string(labelNames_.size()) +
                                        " label values expected");
        MutexLock hold(lock_);
        auto found = series_.find(labelValues);
        if (found == series_.end())
            found = series_.emplace(labelValues, std::make_unique<Metric>(config_)).first;
        return *found->second;
    }
    /// The series of a family without labels.
    Metric& only() { return with({}); }

    /// Drops a series (a device that is gone). References to it end with it.
    void remove(const std::vector<std::string>& labelValues) {
        std::unique_ptr<Metric> dropped;
        MutexLock hold(lock_);
        const auto found = series_.find(labelValues);
        if (found == series_.end()) return;
        dropped = std::move(found->second);
        series_.erase(found);
    }
    /// Drops every series of a labelled family, to fill it again from a fresh count.
    void clear() {
        std::map<std::vector<std::string>, std::unique_ptr<Metric>> dropped;
        MutexLock hold(lock_);
        if (labelNames_.empty()) return;
        dropped.swap(series_);
    }

    const std::string& name() const override { return name_; }

    void render(std::string& out) const override {
        out += "# HELP ";
        out += name_;
        out += ' ';
        appendHelpText(out, help_);
        out += "\n# TYPE ";
        out += name_;
        out += ' ';
        out += Metric::kType;
        out += '\n';
        MutexLock hold(lock_);
        for (const auto& [values, metric] : series_) metric->render(out, name_, labelNames_, values);
    }

  private:
    const std::string name_;
    const std::string help_;
    const std::vector<std::string> labelNames_;
    const typename Metric::Config config_;
    mutable Mutex lock_;
    std::map<std::vector<std::string>, std::unique_ptr<Metric>> series_ NIMBREL_GUARDED_BY(lock_);
};

}  // namespace nimbrel::service
