// Two services' stores on one database, each with writer threads, beside a reader listing the
// inventory: every write lands (SQLite waits for the other writer instead of failing) and a
// reader sees a watch round whole or not at all.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreConcurrencyTest = test::StoreBackendTest;

// Runs four audit writers, one inventory writer and one reader at once over two store objects on
// the same database, then checks that no write failed and no read was mixed. Every device of a
// round carries the round's number as firmware, so one page with two firmware texts reveals a
// half-written round. Threads report through atomics, read once all have joined.
TEST_P(StoreConcurrencyTest, WritersWaitForEachOtherAndReadersSeeWholeRounds) {
    constexpr int kWriters = 4;
    constexpr int kEntries = 40;
    constexpr int kRounds = 20;
    constexpr int kDevices = 200;
    auto second = ServiceStore::open(url());
    std::atomic<int> failures{0};
    std::atomic<bool> roundsDone{false};
    std::atomic<int> partial{0};
    {
        // The vector's destructor joins every thread, so leaving this block is the wait for them
        // all.
        std::vector<std::jthread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                // Odd writers use the second store and even ones the first, so they compete both
                // within a store and across the two.
                AuditRepository& audit = (w % 2 ? *second : store()).audit();
                for (int i = 0; i < kEntries; ++i) {
                    // An exception leaving a thread's function would end the whole process, so it
                    // is turned into a counted failure.
                    try {
                        audit.recordAudit(
                            test::auditEvent(i, "writer" + std::to_string(w), "test", std::to_string(i)));
                    } catch (const StoreError& error) {
                        ADD_FAILURE() << error.what();
                        ++failures;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            for (int r = 1; r <= kRounds; ++r) {
                WatchRound round{"hq", r, {}, {}};
                for (int d = 0; d < kDevices; ++d) {
                    char mac[18];
                    // Device 199 becomes 02:00:00:00:00:C7: 17 characters and the terminator fill
                    // the buffer.
                    std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", d >> 8, d & 0xff);
                    round.seen.push_back(
                        {mac, "ZR-100", std::to_string(r), "198.18.0.1", "255.255.0.0", "", "{}"});
                }
                try {
                    second->devices().writeRound(round);
                } catch (const StoreError& error) {
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
            // Reached even when rounds fail, since the errors are caught above; otherwise the
            // reader would loop forever.
            roundsDone = true;
        });
        threads.emplace_back([&] {
            DeviceQuery query;
            query.limit = 0;
            while (!roundsDone) {
                const DevicePage page = store().devices().listDevices(query);
                // Before the first round lands an empty list is a correct answer.
                if (page.devices.empty()) continue;
                // One round's firmware on every device, and every device of it.
                const std::string firmware = page.devices.front().values.firmware;
                for (const StoredDevice& d : page.devices)
                    if (d.values.firmware != firmware) ++partial;
                if (page.devices.size() != kDevices || page.total != kDevices) ++partial;
            }
        });
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(partial, 0);
    AuditQuery all;
    all.limit = 0;
    EXPECT_EQ(store().audit().auditTrail(all).size(), static_cast<std::size_t>(kWriters * kEntries));
    DeviceQuery last;
    last.limit = 1;
    // The last round written is the one that stays, so firmware reads "20".
    EXPECT_EQ(store().devices().listDevices(last).devices.at(0).values.firmware, std::to_string(kRounds));
}

NIMBREL_STORE_BACKENDS(StoreConcurrencyTest);

}  // namespace
}  // namespace nimbrel::store
