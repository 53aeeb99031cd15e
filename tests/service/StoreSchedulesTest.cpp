// Schedules on both back ends: kept with their interval or cron text, window and options, refused
// when they break a rule, and due in the order of their next run.

#include <gtest/gtest.h>

#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreSchedulesTest = test::StoreBackendTest;

template <typename Call>
StoreErrorKind errorOf(Call&& call) {
    try {
        call();
    } catch (const StoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return StoreErrorKind::Database;
}

TEST_P(StoreSchedulesTest, SchedulesRoundTripAndComeDueInOrder) {
    ScheduleRepository& schedules = store().schedules();
    Schedule backup;
    backup.name = "nightly backup";
    backup.kind = ScheduleKind::Backup;
    backup.cron = "0 2 * * *";
    backup.nextRun = 7200;
    backup.createdBy = "alice";
    backup.createdAt = 10;
    Schedule rollout;
    rollout.name = "firmware 2.1";
    rollout.kind = ScheduleKind::Rollout;
    rollout.intervalSeconds = 600;
    rollout.window = MaintenanceWindow{22 * 60, 4 * 60, 0x1f};
    rollout.optionsJson = R"({"canary":2,"failureBudget":1,"models":["ZR-100"]})";
    rollout.nextRun = 3600;
    rollout.createdBy = "alice";
    const std::int64_t backupId = schedules.addSchedule(backup);
    const std::int64_t rolloutId = schedules.addSchedule(rollout);
    EXPECT_EQ(errorOf([&] { schedules.addSchedule(backup); }), StoreErrorKind::Conflict);

    const auto stored = schedules.schedule(rolloutId);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->kind, ScheduleKind::Rollout);
    EXPECT_EQ(stored->intervalSeconds, std::optional<std::int64_t>(600));
    EXPECT_FALSE(stored->cron.has_value());
    ASSERT_TRUE(stored->window.has_value());
    EXPECT_EQ(stored->window->startMinute, 22 * 60);
    EXPECT_EQ(stored->window->endMinute, 4 * 60);
    EXPECT_EQ(stored->window->days, 0x1f);
    EXPECT_EQ(stored->optionsJson, rollout.optionsJson);
    EXPECT_EQ(stored->state, ScheduleState::Active);
    EXPECT_EQ(schedules.schedule(backupId)->cron, std::optional<std::string>("0 2 * * *"));
    EXPECT_FALSE(schedules.schedule(backupId)->window.has_value());

    EXPECT_TRUE(schedules.dueSchedules(3599).empty());
    ASSERT_EQ(schedules.dueSchedules(8000).size(), 2u);
    EXPECT_EQ(schedules.dueSchedules(8000)[0].id, rolloutId);
    EXPECT_TRUE(schedules.setNextRun(rolloutId, 9000));
    EXPECT_EQ(schedules.dueSchedules(8000).size(), 1u);
    Schedule paused = *schedules.schedule(backupId);
    paused.state = ScheduleState::Paused;
    EXPECT_TRUE(schedules.updateSchedule(paused));
    EXPECT_TRUE(schedules.dueSchedules(8000).empty());
    Schedule renamed = *schedules.schedule(backupId);
    renamed.name = "firmware 2.1";
    EXPECT_EQ(errorOf([&] { schedules.updateSchedule(renamed); }), StoreErrorKind::Conflict);

    const struct {
        const char* why;
        void (*spoil)(Schedule&);
    } bad[] = {
        {"both an interval and a cron text", [](Schedule& s) { s.cron = "* * * * *"; }},
        {"neither", [](Schedule& s) { s.intervalSeconds.reset(); }},
        {"no interval", [](Schedule& s) { s.intervalSeconds = 0; }},
        {"a window past midnight's minutes", [](Schedule& s) { s.window->endMinute = 1440; }},
        {"a window with no day", [](Schedule& s) { s.window->days = 0; }},
        {"options that are not an object", [](Schedule& s) { s.optionsJson = "[1,2]"; }},
        {"no name", [](Schedule& s) { s.name.clear(); }},
    };
    for (const auto& b : bad) {
        Schedule s = rollout;
        s.name = "other";
        b.spoil(s);
        EXPECT_EQ(errorOf([&] { schedules.addSchedule(s); }), StoreErrorKind::Invalid) << b.why;
    }
    EXPECT_EQ(schedules.schedules().size(), 2u);
    EXPECT_TRUE(schedules.removeSchedule(backupId));
    EXPECT_FALSE(schedules.removeSchedule(backupId));
    ASSERT_EQ(schedules.schedules().size(), 1u);
}

NIMBREL_STORE_BACKENDS(StoreSchedulesTest);

}  // namespace
}  // namespace nimbrel::store
