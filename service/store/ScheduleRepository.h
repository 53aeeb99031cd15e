#pragma once
// Schedules the service runs by itself: backups and firmware rollouts, each every interval or by a
// cron-style text, a rollout inside a maintenance window. The store keeps them and their next run;
// the scheduler reads the cron text and the window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

enum class ScheduleKind : std::uint8_t { Backup, Rollout };
const char* scheduleKindText(ScheduleKind kind);  // "backup", "rollout"
std::optional<ScheduleKind> scheduleKindOf(std::string_view text);

enum class ScheduleState : std::uint8_t { Active, Paused, Disabled };
const char* scheduleStateText(ScheduleState state);  // "active", "paused", "disabled"
std::optional<ScheduleState> scheduleStateOf(std::string_view text);

/// When a rollout may work: from `startMinute` to `endMinute` (minutes after midnight, the end
/// before the start for a window over midnight) on the days in `days` (bit 0 Monday .. bit 6 Sunday).
struct MaintenanceWindow {
    int startMinute = 0;
    int endMinute = 0;
    std::uint8_t days = 0x7f;
};

struct Schedule {
    std::int64_t id = 0;  // given by the store
    std::string name;
    ScheduleKind kind = ScheduleKind::Backup;
    std::optional<std::int64_t> intervalSeconds;  // exactly one of an interval
    std::optional<std::string> cron;              // and a cron-style text
    std::optional<MaintenanceWindow> window;
    std::string optionsJson = "{}";  // the kind's options, a JSON object
    std::optional<UnixTime> nextRun;
    ScheduleState state = ScheduleState::Active;
    std::string createdBy;
    UnixTime createdAt = 0;
};

class ScheduleRepository {
  public:
    virtual ~ScheduleRepository() = default;

    /// The new schedule's id; StoreError Conflict when the name is taken, Invalid when it breaks a rule
    /// of the record above.
    virtual std::int64_t addSchedule(const Schedule& schedule) = 0;
    /// By id; false when there is none.
    virtual bool updateSchedule(const Schedule& schedule) = 0;
    virtual bool removeSchedule(std::int64_t id) = 0;
    virtual bool setNextRun(std::int64_t id, std::optional<UnixTime> nextRun) = 0;

    virtual std::optional<Schedule> schedule(std::int64_t id) const = 0;
    /// By name.
    virtual std::vector<Schedule> schedules() const = 0;
    /// Active schedules whose next run is at or before `now`, soonest first.
    virtual std::vector<Schedule> dueSchedules(UnixTime now) const = 0;
};

}  // namespace nimbrel::store
