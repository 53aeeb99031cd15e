#include "service/store/SociJobRepository.h"

#include <set>

#include "platform/MacAddress.h"
#include "service/store/JsonObjectCheck.h"
#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"

namespace nimbrel::store {

namespace {

constexpr const char* kJobColumns =
    "SELECT id, kind, params_json, state, requested_by, schedule_id, created_at, started_at, finished_at,"
    " detail FROM jobs";

struct JobInto {
    long long id = 0, createdAt = 0;
    std::string kind, params, state, requestedBy, detail;
    NullableInt schedule, started, finished;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(kind), soci::into(params), soci::into(state),
            soci::into(requestedBy), soci::into(schedule.value, schedule.indicator), soci::into(createdAt),
            soci::into(started.value, started.indicator), soci::into(finished.value, finished.indicator),
            soci::into(detail);
    }
    StoredJob job() const {
        StoredJob j;
        j.id = id;
        j.kind = jobKindOf(kind).value_or(JobKind::Backup);
        j.paramsJson = params;
        j.state = jobStateOf(state).value_or(JobState::Interrupted);
        j.requestedBy = requestedBy;
        j.scheduleId = schedule.get();
        j.createdAt = createdAt;
        j.startedAt = started.get();
        j.finishedAt = finished.get();
        j.detail = detail;
        return j;
    }
};

}  // namespace

std::int64_t SociJobRepository::createJob(const NewJob& job, UnixTime at) {
    requireJsonObject(job.paramsJson, "a job's parameters");
    if (job.requestedBy.empty())
        throw StoreError(StoreErrorKind::Invalid, "a job needs the user who asked for it");
    std::set<std::string> macs;
    for (const std::string& mac : job.macs) {
        if (mac.empty()) throw StoreError(StoreErrorKind::Invalid, "a job's device has no MAC address");
        if (!macs.insert(canonicalMac(mac)).second)
            throw StoreError(StoreErrorKind::Invalid, "a job lists " + canonicalMac(mac) + " twice");
    }
    return db_.write([&](soci::session& sql) {
        std::string kind = jobKindText(job.kind);
        long long when = at;
        BoundInt schedule(job.scheduleId);
        long long id = 0;
        sql << "INSERT INTO jobs (kind, params_json, state, requested_by, schedule_id, created_at)"
               " VALUES (:kind, :params, 'queued', :user, :schedule, :at) RETURNING id",
            soci::use(kind), soci::use(job.paramsJson), soci::use(job.requestedBy),
            soci::use(schedule.value, schedule.indicator), soci::use(when), soci::into(id);
        int position = 0;
        std::string mac;
        soci::statement row =
            (sql.prepare << "INSERT INTO job_rows (job_id, position, mac, status, updated_at)"
                            " VALUES (:job, :position, :mac, 'pending', :at)",
             soci::use(id), soci::use(position), soci::use(mac), soci::use(when));
        for (const std::string& each : job.macs) {
            mac = canonicalMac(each);
            row.execute(true);
            ++position;
        }
        return static_cast<std::int64_t>(id);
    });
}

bool SociJobRepository::setJobState(std::int64_t job, JobState state, UnixTime at,
                                    const std::string& detail) {
    std::string text = "UPDATE jobs SET state = :state, detail = :detail";
    if (state == JobState::Running) text += ", started_at = COALESCE(started_at, :at)";
    if (isFinal(state)) text += ", finished_at = :at";
    text += " WHERE id = :id AND state NOT IN ('succeeded', 'failed', 'cancelled')";
    return db_.write([&](soci::session& sql) {
        std::string stateText = jobStateText(state);
        long long when = at;
        long long id = job;
        soci::details::prepare_temp_type prepared = (sql.prepare << text);
        prepared, soci::use(stateText), soci::use(detail);
        if (state == JobState::Running || isFinal(state)) prepared, soci::use(when);
        prepared, soci::use(id);
        soci::statement update(prepared);
        update.execute(true);
        return changedRows(update) == 1;
    });
}

bool SociJobRepository::moveRow(std::int64_t job, const std::string& mac, RowStatus from, RowStatus to,
                                const std::string& detail, UnixTime at) {
    return db_.write([&](soci::session& sql) {
        std::string toText = rowStatusText(to);
        std::string fromText = rowStatusText(from);
        std::string canonical = canonicalMac(mac);
        long long when = at;
        long long id = job;
        const bool claim = to == RowStatus::Running;
        soci::details::prepare_temp_type prepared =
            (sql.prepare
             << (claim ? "UPDATE job_rows SET status = :to, attempts = attempts + 1, updated_at = :at"
                         " WHERE job_id = :job AND mac = :mac AND status = :from"
                       : "UPDATE job_rows SET status = :to, detail = :detail, updated_at = :at"
                         " WHERE job_id = :job AND mac = :mac AND status = :from"));
        prepared, soci::use(toText);
        if (!claim) prepared, soci::use(detail);
        prepared, soci::use(when), soci::use(id), soci::use(canonical), soci::use(fromText);
        soci::statement update(prepared);
        update.execute(true);
        return changedRows(update) == 1;
    });
}

bool SociJobRepository::claimRow(std::int64_t job, const std::string& mac, UnixTime at) {
    return moveRow(job, mac, RowStatus::Pending, RowStatus::Running, {}, at);
}

bool SociJobRepository::finishRow(std::int64_t job, const std::string& mac, RowStatus status,
                                  const std::string& detail, UnixTime at) {
    if (!isFinal(status) && status != RowStatus::Pending)
        throw StoreError(StoreErrorKind::Invalid,
                         "a running row ends in a final status or goes back to pending");
    return moveRow(job, mac, RowStatus::Running, status, detail, at);
}

bool SociJobRepository::settleInterruptedRow(std::int64_t job, const std::string& mac, RowStatus status,
                                             const std::string& detail, UnixTime at) {
    if (!isFinal(status) && status != RowStatus::Pending)
        throw StoreError(StoreErrorKind::Invalid,
                         "an interrupted row ends in a final status or goes back to pending");
    return moveRow(job, mac, RowStatus::Interrupted, status, detail, at);
}

std::vector<std::int64_t> SociJobRepository::recoverAfterStop(UnixTime at) {
    return db_.write([&](soci::session& sql) {
        long long when = at;
        sql << "UPDATE jobs SET state = 'interrupted' WHERE state = 'running'";
        sql << "UPDATE job_rows SET status = 'interrupted', updated_at = :at WHERE status = 'running'",
            soci::use(when);
        std::vector<std::int64_t> ids;
        long long id = 0;
        soci::statement select =
            (sql.prepare
                 << "SELECT id FROM jobs WHERE state IN ('queued', 'paused', 'interrupted') ORDER BY id",
             soci::into(id));
        select.execute();
        while (select.fetch()) ids.push_back(id);
        return ids;
    });
}

std::optional<StoredJob> SociJobRepository::job(std::int64_t id) const {
    return db_.read([&](soci::session& sql) -> std::optional<StoredJob> {
        long long key = id;
        JobInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kJobColumns) + " WHERE id = :id");
        prepared, soci::use(key);
        row.bind(prepared);
        soci::statement select(prepared);
        if (!select.execute(true)) return std::nullopt;
        return row.job();
    });
}

std::vector<StoredJob> SociJobRepository::jobs(const JobQuery& query) const {
    Conditions where;
    if (query.state) where.add("state = :state", std::string(jobStateText(*query.state)));
    if (query.scheduleId) where.add("schedule_id = :schedule", static_cast<long long>(*query.scheduleId));
    return db_.read([&](soci::session& sql) {
        std::vector<StoredJob> list;
        long long limit = sqlLimit(query.limit);
        long long offset = sqlCount(query.offset);
        JobInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kJobColumns) + where.text() +
                                " ORDER BY id DESC LIMIT :limit OFFSET :offset");
        where.bind(prepared);
        prepared, soci::use(limit), soci::use(offset);
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) list.push_back(row.job());
        return list;
    });
}

std::vector<StoredJobRow> SociJobRepository::rows(std::int64_t job) const {
    return db_.read([&](soci::session& sql) {
        std::vector<StoredJobRow> list;
        long long id = job;
        int position = 0, attempts = 0;
        long long updated = 0;
        std::string mac, status, detail;
        soci::statement select =
            (sql.prepare << "SELECT position, mac, status, attempts, detail, updated_at FROM job_rows"
                            " WHERE job_id = :job ORDER BY position",
             soci::use(id), soci::into(position), soci::into(mac), soci::into(status), soci::into(attempts),
             soci::into(detail), soci::into(updated));
        select.execute();
        while (select.fetch())
            list.push_back({job, position, mac, rowStatusOf(status).value_or(RowStatus::Interrupted),
                            attempts, detail, updated});
        return list;
    });
}

}  // namespace nimbrel::store
