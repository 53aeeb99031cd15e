/*
 * Declares the ScheduleRepository implementation that keeps schedules in a SociDatabase; the
 * object itself caches no schedules, so each call goes to the database.
 */
#pragma once
// Schedules over SOCI.

#include "service/store/ScheduleRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociScheduleRepository : public ScheduleRepository {
  public:
    explicit SociScheduleRepository(SociDatabase& database) : db_(database) {}

    std::int64_t addSchedule(const Schedule& schedule) override;
    bool updateSchedule(const Schedule& schedule) override;
    bool removeSchedule(std::int64_t id) override;
    bool setNextRun(std::int64_t id, std::optional<UnixTime> nextRun) override;
    std::optional<Schedule> schedule(std::int64_t id) const override;
    std::vector<Schedule> schedules() const override;
    std::vector<Schedule> dueSchedules(UnixTime now) const override;

  private:
    // Not owned: the database has to outlive this repository.
    SociDatabase& db_;
};

}  // namespace nimbrel::store
