/*
 * Reads and writes the schedules table through SOCI. Adding and updating validate the schedule
 * first, then look for a name clash and run the statement within one db_.write call, with
 * ScheduleUse supplying the column values. Queries run in db_.read, where ScheduleInto receives a
 * row and turns it into a Schedule. SQL text and bound variables are matched by position, so the
 * column lists and the two bind methods have to change together. SOCI keeps references to bound
 * variables, which is why each is a local that lives until its statement has run.
 */
#include "service/store/SociScheduleRepository.h"

#include "service/store/JsonObjectCheck.h"
#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"

namespace nimbrel::store {

namespace {

// The column order is the order of ScheduleInto::bind. Callers append their own WHERE or ORDER BY,
// so the text ends right after the table name.
constexpr const char* kScheduleColumns =
    "SELECT id, name, kind, interval_seconds, cron, window_start, window_end, window_days, options_json,"
    " next_run, state, created_by, created_at FROM schedules";

// Receives one row at a time. The list queries bind it once and fetch into the same object again
// and again, so schedule() has to copy the values out before the next fetch.
struct ScheduleInto {
    long long id = 0, createdAt = 0;
    std::string name, kind, options, state, createdBy, cron;
    soci::indicator cronIndicator = soci::i_null;
    NullableInt interval, windowStart, windowEnd, windowDays, nextRun;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(name), soci::into(kind),
            soci::into(interval.value, interval.indicator), soci::into(cron, cronIndicator),
            soci::into(windowStart.value, windowStart.indicator),
            soci::into(windowEnd.value, windowEnd.indicator),
            soci::into(windowDays.value, windowDays.indicator), soci::into(options),
            soci::into(nextRun.value, nextRun.indicator), soci::into(state), soci::into(createdBy),
            soci::into(createdAt);
    }
    Schedule schedule() const {
        Schedule s;
        s.id = id;
        s.name = name;
        // A kind that scheduleKindOf does not recognise is read as Backup, so one odd row does not
        // make a whole list fail.
        s.kind = scheduleKindOf(kind).value_or(ScheduleKind::Backup);
        s.intervalSeconds = interval.get();
        if (cronIndicator == soci::i_ok) s.cron = cron;
        // A window needs all three columns: a row with a start and an end but NULL days is read as
        // having no window.
        if (windowStart.get() && windowEnd.get() && windowDays.get())
            s.window =
                MaintenanceWindow{static_cast<int>(*windowStart.get()), static_cast<int>(*windowEnd.get()),
                                  static_cast<std::uint8_t>(*windowDays.get())};
        s.optionsJson = options;
        s.nextRun = nextRun.get();
        // An unrecognised state falls back to Disabled, not to a state in which the schedule could
        // run.
        s.state = scheduleStateOf(state).value_or(ScheduleState::Disabled);
        s.createdBy = createdBy;
        s.createdAt = createdAt;
        return s;
    }
};

// Throws Invalid at the first rule broken. Both writers call it before db_.write, so a refused
// schedule never reaches the database.
void check(const Schedule& s) {
    if (s.name.empty()) throw StoreError(StoreErrorKind::Invalid, "a schedule needs a name");
    // Equal answers mean both are set or neither is. An interval of 3600 without a cron text
    // compares true with false and passes.
    if (s.intervalSeconds.has_value() == s.cron.has_value())
        throw StoreError(StoreErrorKind::Invalid, "a schedule needs either an interval or a cron text");
    if (s.intervalSeconds && *s.intervalSeconds <= 0)
        throw StoreError(StoreErrorKind::Invalid, "a schedule's interval must be at least one second");
    if (s.cron && s.cron->empty())
        throw StoreError(StoreErrorKind::Invalid, "a schedule's cron text is empty");
    // Start and end are checked separately and not against each other, so a start of 1380 with an
    // end of 120 is accepted.
    if (s.window) {
        const auto minute = [](int m) { return m >= 0 && m < 24 * 60; };
        if (!minute(s.window->startMinute) || !minute(s.window->endMinute))
            throw StoreError(StoreErrorKind::Invalid,
                             "a maintenance window's start and end are minutes of a day (0 to 1439)");
        // Days must fit in the seven low bits: 1 to 127 pass, 0 and 128 are refused.
        if (s.window->days == 0 || s.window->days > 0x7f)
            throw StoreError(StoreErrorKind::Invalid,
                             "a maintenance window needs at least one day of the week");
    }
    requireJsonObject(s.optionsJson, "a schedule's options");
}

/// The values of a schedule's columns, in the order both statements bind them.
struct ScheduleUse {
    // Copies the values into members that SOCI can refer to. An absent cron text becomes an empty
    // string with a null indicator, so the column gets NULL and not an empty text.
    explicit ScheduleUse(const Schedule& s)
        : name(s.name),
          kind(scheduleKindText(s.kind)),
          interval(s.intervalSeconds),
          cron(s.cron.value_or("")),
          cronIndicator(s.cron ? soci::i_ok : soci::i_null),
          windowStart(s.window ? std::optional<std::int64_t>(s.window->startMinute) : std::nullopt),
          windowEnd(s.window ? std::optional<std::int64_t>(s.window->endMinute) : std::nullopt),
          windowDays(s.window ? std::optional<std::int64_t>(s.window->days) : std::nullopt),
          options(s.optionsJson),
          nextRun(s.nextRun),
          state(scheduleStateText(s.state)) {}
    // Fills the first ten placeholders of the INSERT and the UPDATE. Whatever a statement needs
    // after them is bound by the caller afterwards: creator and creation time for the one, the id
    // for the other.
    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::use(name), soci::use(kind), soci::use(interval.value, interval.indicator),
            soci::use(cron, cronIndicator), soci::use(windowStart.value, windowStart.indicator),
            soci::use(windowEnd.value, windowEnd.indicator),
            soci::use(windowDays.value, windowDays.indicator), soci::use(options),
            soci::use(nextRun.value, nextRun.indicator), soci::use(state);
    }
    std::string name, kind;
    BoundInt interval;
    std::string cron;
    soci::indicator cronIndicator;
    BoundInt windowStart, windowEnd, windowDays;
    std::string options;
    BoundInt nextRun;
    std::string state;
};

// Leaves out the row with exceptId, so an update that keeps its name does not clash with itself.
// It uses the caller's session, which keeps the lookup in the same db_.write call as the change.
bool nameTaken(soci::session& sql, const std::string& name, long long exceptId) {
    long long count = 0;
    sql << "SELECT COUNT(*) FROM schedules WHERE name = :name AND id <> :id", soci::use(name),
        soci::use(exceptId), soci::into(count);
    return count > 0;
}

}  // namespace

// The id in the given schedule is ignored; the one the database assigns is returned. The creator
// is checked here and not in check(), because an update does not write that column.
std::int64_t SociScheduleRepository::addSchedule(const Schedule& schedule) {
    check(schedule);
    if (schedule.createdBy.empty())
        throw StoreError(StoreErrorKind::Invalid, "a schedule needs the user who made it");
    return db_.write([&](soci::session& sql) {
        if (nameTaken(sql, schedule.name, 0))
            throw StoreError(StoreErrorKind::Conflict,
                             "a schedule named \"" + schedule.name + "\" exists already");
        ScheduleUse values(schedule);
        std::string createdBy = schedule.createdBy;
        long long createdAt = schedule.createdAt;
        long long id = 0;
        soci::details::prepare_temp_type prepared =
            (sql.prepare
             << "INSERT INTO schedules (name, kind, interval_seconds, cron, window_start, window_end,"
                " window_days, options_json, next_run, state, created_by, created_at) VALUES (:name,"
                " :kind, :interval, :cron, :start, :end, :days, :options, :next, :state, :by, :at)"
                " RETURNING id");
        values.bind(prepared);
        prepared, soci::use(createdBy), soci::use(createdAt), soci::into(id);
        soci::statement insert(prepared);
        // Passing true also exchanges data, which puts the row from RETURNING into id.
        insert.execute(true);
        return static_cast<std::int64_t>(id);
    });
}

// Replaces every column except id, created_by and created_at. An empty nextRun therefore clears
// the stored time. Returns false if no row has the id, but a name held by another schedule throws
// Conflict before that is found out.
bool SociScheduleRepository::updateSchedule(const Schedule& schedule) {
    check(schedule);
    return db_.write([&](soci::session& sql) {
        long long id = schedule.id;
        if (nameTaken(sql, schedule.name, id))
            throw StoreError(StoreErrorKind::Conflict,
                             "a schedule named \"" + schedule.name + "\" exists already");
        ScheduleUse values(schedule);
        soci::details::prepare_temp_type prepared =
            (sql.prepare << "UPDATE schedules SET name = :name, kind = :kind, interval_seconds = :interval,"
                            " cron = :cron, window_start = :start, window_end = :end, window_days = :days,"
                            " options_json = :options, next_run = :next, state = :state WHERE id = :id");
        values.bind(prepared);
        prepared, soci::use(id);
        soci::statement update(prepared);
        update.execute(true);
        return changedRows(update) == 1;
    });
}

// Returns false when no row has this id, so removing a schedule twice gives true, then false.
bool SociScheduleRepository::removeSchedule(std::int64_t id) {
    return db_.write([&](soci::session& sql) {
        long long key = id;
        soci::statement remove = (sql.prepare << "DELETE FROM schedules WHERE id = :id", soci::use(key));
        remove.execute(true);
        return changedRows(remove) == 1;
    });
}

// Changes the next run alone and skips check(). Without a value it stores NULL, which keeps the
// schedule out of dueSchedules until a time is set again.
bool SociScheduleRepository::setNextRun(std::int64_t id, std::optional<UnixTime> nextRun) {
    return db_.write([&](soci::session& sql) {
        long long key = id;
        BoundInt next(nextRun);
        soci::statement update = (sql.prepare << "UPDATE schedules SET next_run = :next WHERE id = :id",
                                  soci::use(next.value, next.indicator), soci::use(key));
        update.execute(true);
        return changedRows(update) == 1;
    });
}

std::optional<Schedule> SociScheduleRepository::schedule(std::int64_t id) const {
    return db_.read([&](soci::session& sql) -> std::optional<Schedule> {
        long long key = id;
        ScheduleInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kScheduleColumns) + " WHERE id = :id");
        prepared, soci::use(key);
        row.bind(prepared);
        soci::statement select(prepared);
        // With true the first row is fetched at once, and the result tells whether there was one.
        if (!select.execute(true)) return std::nullopt;
        return row.schedule();
    });
}

std::vector<Schedule> SociScheduleRepository::schedules() const {
    return db_.read([&](soci::session& sql) {
        std::vector<Schedule> list;
        ScheduleInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kScheduleColumns) + " ORDER BY name");
        row.bind(prepared);
        soci::statement select(prepared);
        // Without true no row is fetched yet. With it, the first row would be overwritten by the
        // first fetch() of the loop and be missing from the list.
        select.execute();
        while (select.fetch()) list.push_back(row.schedule());
        return list;
    });
}

// The bound is inclusive: a next run of 1000 is due at 1000 but not at 999. The longest overdue
// come first, with ties in id order. Maintenance windows play no part in the selection, and
// nothing is advanced here, so a schedule is returned again until its next run or state changes.
std::vector<Schedule> SociScheduleRepository::dueSchedules(UnixTime now) const {
    return db_.read([&](soci::session& sql) {
        std::vector<Schedule> list;
        long long when = now;
        ScheduleInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kScheduleColumns) +
                                " WHERE state = 'active' AND next_run IS NOT NULL AND next_run <= :now"
                                " ORDER BY next_run, id");
        prepared, soci::use(when);
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) list.push_back(row.schedule());
        return list;
    });
}

}  // namespace nimbrel::store
