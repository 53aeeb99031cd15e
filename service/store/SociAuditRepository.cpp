#include "service/store/SociAuditRepository.h"

#include <chrono>

#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"
#include "service/store/SortKeys.h"

namespace nimbrel::store {

std::int64_t SociAuditRepository::recordAudit(const service::AuditEvent& event) {
    if (event.actor.empty() || event.action.empty())
        throw StoreError(StoreErrorKind::Invalid, "an audit entry needs a user and an action");
    return db_.write([&](soci::session& sql) {
        long long at =
            std::chrono::duration_cast<std::chrono::seconds>(event.when.time_since_epoch()).count();
        long long id = 0;
        sql << "INSERT INTO audit (at, user_name, action, target, detail)"
               " VALUES (:at, :user, :action, :target, :detail) RETURNING id",
            soci::use(at), soci::use(event.actor), soci::use(event.action), soci::use(event.target),
            soci::use(event.detail), soci::into(id);
        return static_cast<std::int64_t>(id);
    });
}

std::vector<StoredAuditEvent> SociAuditRepository::auditTrail(const AuditQuery& query) const {
    Conditions where;
    if (query.since) where.add("at >= :since", static_cast<long long>(*query.since));
    if (query.until) where.add("at < :until", static_cast<long long>(*query.until));
    if (query.user) where.add("user_name = :user", *query.user);
    if (query.target) where.add("LOWER(target) = :target", foldCase(*query.target));
    return db_.read([&](soci::session& sql) {
        std::vector<StoredAuditEvent> list;
        long long limit = sqlLimit(query.limit);
        long long offset = sqlCount(query.offset);
        StoredAuditEvent row;
        long long id = 0, at = 0;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << "SELECT id, at, user_name, action, target, detail FROM audit" + where.text() +
                                " ORDER BY id DESC LIMIT :limit OFFSET :offset");
        where.bind(prepared);
        prepared, soci::use(limit), soci::use(offset), soci::into(id), soci::into(at), soci::into(row.user),
            soci::into(row.action), soci::into(row.target), soci::into(row.detail);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) {
            row.id = id;
            row.at = at;
            list.push_back(row);
        }
        return list;
    });
}

}  // namespace nimbrel::store
