// The metrics registry's text against exposition text written by hand from the Prometheus text
// format (version 0.0.4): HELP and TYPE lines, label escaping, cumulative histogram buckets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "service/http/MetricsRegistry.h"

namespace nimbrel::service {
namespace {

// Drives a metrics registry through its public calls and compares the whole of render() as one
// string, so the order of families, the spacing and the number format count as much as the values.
// Families are registered first, and the references returned are then used to reach single series
// by their label values. Further tests cover histograms with labels, values refreshed by a hook
// during render(), dropped series, and the names, labels and bounds that must be refused with an
// exception. Each test builds its own registry, so no state passes between them.
TEST(MetricsRegistryTest, WritesTheTextExpositionFormat) {
    MetricsRegistry registry;
    auto& jobs =
        registry.counter("nimbrel_jobs_total", "Jobs finished,\nby kind \\ outcome.", {"kind", "outcome"});
    auto& devices = registry.gauge("nimbrel_devices", "Devices known.", {"model"});
    auto& searches = registry.histogram("nimbrel_search_seconds", "Search durations.", {}, {0.5, 1, 2.5});
    // Nothing touches this gauge again, yet the expected text ends with it at 0: a family without
    // labels has its series from registration.
    registry.gauge("nimbrel_unlabelled", "Starts at zero.");

    // The same label values reach the same series, so this 1 and the 2 below add up to the
    // expected 3.
    jobs.with({"backup", "ok"}).add();
    jobs.with({"backup", "ok"}).add(2);
    jobs.with({"reboot", "said \"no\"\nC:\\dev"}).add();
    jobs.with({"backup", "ok"}).add(-5);  // a counter never goes down
    devices.with({"ZR-100"}).set(12.5);
    devices.with({"ZR-100"}).add(-0.5);
    // Buckets are cumulative: 0.5 counts from the first bound on, 0.7 from the second, and 30 only
    // under +Inf, giving 1, 2, 2, 3. The sum is 0.5 + 0.7 + 30 = 31.2.
    searches.only().observe(0.5);  // a bound is inclusive
    searches.only().observe(0.7);
    searches.only().observe(30);

    EXPECT_EQ(registry.render(),
              "# HELP nimbrel_jobs_total Jobs finished,\\nby kind \\\\ outcome.\n"
              "# TYPE nimbrel_jobs_total counter\n"
              "nimbrel_jobs_total{kind=\"backup\",outcome=\"ok\"} 3\n"
              "nimbrel_jobs_total{kind=\"reboot\",outcome=\"said \\\"no\\\"\\nC:\\\\dev\"} 1\n"
              "# HELP nimbrel_devices Devices known.\n"
              "# TYPE nimbrel_devices gauge\n"
              "nimbrel_devices{model=\"ZR-100\"} 12\n"
              "# HELP nimbrel_search_seconds Search durations.\n"
              "# TYPE nimbrel_search_seconds histogram\n"
              "nimbrel_search_seconds_bucket{le=\"0.5\"} 1\n"
              "nimbrel_search_seconds_bucket{le=\"1\"} 2\n"
              "nimbrel_search_seconds_bucket{le=\"2.5\"} 2\n"
              "nimbrel_search_seconds_bucket{le=\"+Inf\"} 3\n"
              "nimbrel_search_seconds_sum 31.2\n"
              "nimbrel_search_seconds_count 3\n"
              "# HELP nimbrel_unlabelled Starts at zero.\n"
              "# TYPE nimbrel_unlabelled gauge\n"
              "nimbrel_unlabelled 0\n");
}

TEST(MetricsRegistryTest, WritesLabelledHistogramsAndSpecialValues) {
    MetricsRegistry registry;
    auto& durations = registry.histogram("api_seconds", "h", {"route"}, {0.1});
    durations.with({"/a"}).observe(0.05);
    auto& odd = registry.gauge("odd", "g", {"kind"});
    odd.with({"inf"}).set(std::numeric_limits<double>::infinity());
    odd.with({"minus"}).set(-std::numeric_limits<double>::infinity());
    // Comparing the rendered text makes NaN testable, since as a number it is unequal even to
    // itself.
    odd.with({"nan"}).set(std::nan(""));
    odd.with({"small"}).set(0.001);
    EXPECT_EQ(registry.render(),
              "# HELP api_seconds h\n# TYPE api_seconds histogram\n"
              "api_seconds_bucket{route=\"/a\",le=\"0.1\"} 1\n"
              "api_seconds_bucket{route=\"/a\",le=\"+Inf\"} 1\n"
              "api_seconds_sum{route=\"/a\"} 0.05\n"
              "api_seconds_count{route=\"/a\"} 1\n"
              "# HELP odd g\n# TYPE odd gauge\n"
              "odd{kind=\"inf\"} +Inf\n"
              "odd{kind=\"minus\"} -Inf\n"
              "odd{kind=\"nan\"} NaN\n"
              "odd{kind=\"small\"} 0.001\n");
}

TEST(MetricsRegistryTest, DropsSeriesAndRefreshesThroughHooks) {
    MetricsRegistry registry;
    auto& known = registry.gauge("devices_known", "d", {"site"});
    int counted = 0;
    // The hook has to run before the text is written, once per render(): the value it sets is its
    // own run count, so the two renders must show 1 and then 2.
    registry.addCollectHook([&] {
        ++counted;
        known.clear();
        known.with({"north"}).set(counted);
    });
    // Set outside the hook, this series is gone by the first render because the hook clears the
    // family.
    known.with({"south"}).set(4);
    EXPECT_EQ(registry.render(),
              "# HELP devices_known d\n# TYPE devices_known gauge\ndevices_known{site=\"north\"} 1\n");
    EXPECT_EQ(registry.render(),
              "# HELP devices_known d\n# TYPE devices_known gauge\ndevices_known{site=\"north\"} 2\n");
    known.remove({"north"});
    // Removing a series that does not exist must pass quietly; an exception here would fail the
    // test.
    known.remove({"nowhere"});
    EXPECT_EQ(counted, 2);
}

TEST(MetricsRegistryTest, RefusesInvalidNamesAndLabels) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
    };
    // Every case gets a fresh registry that already holds "taken", so the last entry fails as a
    // duplicate and the others on their own name or labels.
    for (const auto& c : std::vector<Case>{{"", {}},
                                           {"9lives", {}},
                                           {"has-dash", {}},
                                           {"ok_name", {"bad-label"}},
                                           {"ok_name", {"__reserved"}},
                                           {"ok_name", {"a", "a"}},
                                           {"taken", {}}}) {
        SCOPED_TRACE(c.name);
        MetricsRegistry registry;
        registry.counter("taken", "t");
        EXPECT_THROW(registry.counter(c.name, "x", c.labels), std::invalid_argument);
    }
    MetricsRegistry registry;
    // A histogram writes the le label itself on its bucket lines, so a caller's label of that name
    // would clash.
    EXPECT_THROW(registry.histogram("h", "x", {"le"}), std::invalid_argument);
    // Bounds must rise strictly, so a repeated one is refused.
    EXPECT_THROW(registry.histogram("h", "x", {}, {1, 1}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("h", "x", {}, {std::nan("")}), std::invalid_argument);
    // A colon is valid in a metric name. The family has two labels, so with() must refuse a single
    // value.
    auto& family = registry.counter("c:total", "x", {"a", "b"});
    EXPECT_THROW(family.with({"one"}), std::invalid_argument);
}

}  // namespace
}  // namespace nimbrel::service
