#include "service/store/SociAccountStore.h"

#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"

namespace nimbrel::store {

namespace {

using TimePoint = service::WallClock::TimePoint;

long long secondsOf(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

TimePoint timeOf(long long seconds) {
    return TimePoint(std::chrono::seconds(seconds));
}

std::optional<TimePoint> timeOf(const NullableInt& value) {
    if (!value.get()) return std::nullopt;
    return timeOf(*value.get());
}

BoundInt bound(const std::optional<TimePoint>& time) {
    return BoundInt(time ? std::optional<std::int64_t>(secondsOf(*time)) : std::nullopt);
}

service::Role roleFrom(const std::string& text) {
    // A role this program does not know reads as the least one.
    return service::parseRole(text).value_or(service::Role::Viewer);
}

constexpr const char* kUserColumns = "SELECT name, role, password_hash, disabled, created_at FROM users";

struct UserInto {
    std::string name, role, hash;
    int disabled = 0;
    long long created = 0;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(name), soci::into(role), soci::into(hash), soci::into(disabled),
            soci::into(created);
    }
    service::UserRecord record() const {
        return {name, roleFrom(role), hash, disabled != 0, timeOf(created)};
    }
};

constexpr const char* kTokenColumns =
    "SELECT id, name, role, token_hash, created_by, created_at, last_used, revoked_at FROM api_tokens";

struct TokenInto {
    std::string id, name, role, hash, createdBy;
    long long created = 0;
    NullableInt lastUsed, revoked;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(name), soci::into(role), soci::into(hash), soci::into(createdBy),
            soci::into(created), soci::into(lastUsed.value, lastUsed.indicator),
            soci::into(revoked.value, revoked.indicator);
    }
    service::TokenRecord record() const {
        return {
            id, name, roleFrom(role), hash, createdBy, timeOf(created), timeOf(lastUsed), timeOf(revoked)};
    }
};

constexpr const char* kSessionColumns =
    "SELECT b.id, u.name, b.secret_hash, b.peer, b.created_at, b.last_seen FROM browser_sessions b"
    " JOIN users u ON u.id = b.user_id";

struct SessionInto {
    std::string id, user, hash, peer;
    long long created = 0, lastSeen = 0;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(user), soci::into(hash), soci::into(peer), soci::into(created),
            soci::into(lastSeen);
    }
    service::SessionRecord record() const {
        return {id, user, hash, peer, timeOf(created), timeOf(lastSeen)};
    }
};

/// Every row of `text` (its uses bound by `uses`) as records.
template <typename Into, typename Uses>
auto selectAll(soci::session& sql, const std::string& text, Uses&& uses) {
    std::vector<decltype(std::declval<Into>().record())> list;
    Into row;
    soci::details::prepare_temp_type prepared = (sql.prepare << text);
    uses(prepared);
    row.bind(prepared);
    soci::statement select(prepared);
    select.execute();
    while (select.fetch()) list.push_back(row.record());
    return list;
}

template <typename Into, typename Uses>
auto selectOne(soci::session& sql, const std::string& text, Uses&& uses)
    -> std::optional<decltype(std::declval<Into>().record())> {
    auto list = selectAll<Into>(sql, text, uses);
    if (list.empty()) return std::nullopt;
    return list.front();
}

long long changed(soci::statement& statement) {
    statement.execute(true);
    return changedRows(statement);
}

bool exists(soci::session& sql, const char* text, const std::string& key) {
    long long count = 0;
    sql << text, soci::use(key), soci::into(count);
    return count > 0;
}

}  // namespace

std::optional<service::UserRecord> SociAccountStore::findUser(std::string_view name) {
    const std::string key(name);
    return db_.read([&](soci::session& sql) {
        return selectOne<UserInto>(sql, std::string(kUserColumns) + " WHERE name = :name",
                                   [&](auto& prepared) { prepared, soci::use(key); });
    });
}

std::vector<service::UserRecord> SociAccountStore::listUsers() {
    return db_.read([&](soci::session& sql) {
        return selectAll<UserInto>(sql, std::string(kUserColumns) + " ORDER BY name", [](auto&) {});
    });
}

bool SociAccountStore::addUser(const service::UserRecord& user) {
    if (user.name.empty() || user.passwordHash.empty())
        throw StoreError(StoreErrorKind::Invalid, "a user needs a name and a password hash");
    return db_.write([&](soci::session& sql) {
        if (exists(sql, "SELECT COUNT(*) FROM users WHERE name = :name", user.name)) return false;
        std::string role(service::roleName(user.role));
        int disabled = user.disabled ? 1 : 0;
        long long created = secondsOf(user.created);
        sql << "INSERT INTO users (name, role, password_hash, created_at, disabled)"
               " VALUES (:name, :role, :hash, :created, :disabled)",
            soci::use(user.name), soci::use(role), soci::use(user.passwordHash), soci::use(created),
            soci::use(disabled);
        return true;
    });
}

bool SociAccountStore::updateUser(const service::UserRecord& user) {
    if (user.passwordHash.empty()) throw StoreError(StoreErrorKind::Invalid, "a user needs a password hash");
    return db_.write([&](soci::session& sql) {
        std::string role(service::roleName(user.role));
        int disabled = user.disabled ? 1 : 0;
        long long created = secondsOf(user.created);
        soci::statement update =
            (sql.prepare << "UPDATE users SET role = :role, password_hash = :hash, disabled = :disabled,"
                            " created_at = :created WHERE name = :name",
             soci::use(role), soci::use(user.passwordHash), soci::use(disabled), soci::use(created),
             soci::use(user.name));
        return changed(update) == 1;
    });
}

bool SociAccountStore::removeUser(std::string_view name) {
    const std::string key(name);
    return db_.write([&](soci::session& sql) {
        // Its sessions go with it (by the foreign key, said here too for a database without).
        sql << "DELETE FROM browser_sessions WHERE user_id IN (SELECT id FROM users WHERE name = :name)",
            soci::use(key);
        soci::statement remove = (sql.prepare << "DELETE FROM users WHERE name = :name", soci::use(key));
        return changed(remove) == 1;
    });
}

std::optional<service::TokenRecord> SociAccountStore::findToken(std::string_view id) {
    const std::string key(id);
    return db_.read([&](soci::session& sql) {
        return selectOne<TokenInto>(sql, std::string(kTokenColumns) + " WHERE id = :id",
                                    [&](auto& prepared) { prepared, soci::use(key); });
    });
}

std::vector<service::TokenRecord> SociAccountStore::listTokens() {
    return db_.read([&](soci::session& sql) {
        return selectAll<TokenInto>(sql, std::string(kTokenColumns) + " ORDER BY created_at, id",
                                    [](auto&) {});
    });
}

bool SociAccountStore::addToken(const service::TokenRecord& token) {
    if (token.id.empty() || token.digest.empty())
        throw StoreError(StoreErrorKind::Invalid, "a token needs an id and a digest");
    return db_.write([&](soci::session& sql) {
        if (exists(sql, "SELECT COUNT(*) FROM api_tokens WHERE id = :id", token.id)) return false;
        std::string role(service::roleName(token.role));
        long long created = secondsOf(token.created);
        BoundInt lastUsed = bound(token.lastUsed);
        BoundInt revoked = bound(token.revoked);
        sql << "INSERT INTO api_tokens (id, name, role, token_hash, created_by, created_at, last_used,"
               " revoked_at)"
               " VALUES (:id, :name, :role, :hash, :by, :created, :used, :revoked)",
            soci::use(token.id), soci::use(token.name), soci::use(role), soci::use(token.digest),
            soci::use(token.createdBy), soci::use(created), soci::use(lastUsed.value, lastUsed.indicator),
            soci::use(revoked.value, revoked.indicator);
        return true;
    });
}

bool SociAccountStore::updateToken(const service::TokenRecord& token) {
    return db_.write([&](soci::session& sql) {
        std::string role(service::roleName(token.role));
        long long created = secondsOf(token.created);
        BoundInt lastUsed = bound(token.lastUsed);
        BoundInt revoked = bound(token.revoked);
        soci::statement update =
            (sql.prepare
                 << "UPDATE api_tokens SET name = :name, role = :role, token_hash = :hash,"
                    " created_by = :by, created_at = :created, last_used = :used, revoked_at = :revoked"
                    " WHERE id = :id",
             soci::use(token.name), soci::use(role), soci::use(token.digest), soci::use(token.createdBy),
             soci::use(created), soci::use(lastUsed.value, lastUsed.indicator),
             soci::use(revoked.value, revoked.indicator), soci::use(token.id));
        return changed(update) == 1;
    });
}

bool SociAccountStore::touchToken(std::string_view id, TimePoint used) {
    const std::string key(id);
    return db_.write([&](soci::session& sql) {
        long long when = secondsOf(used);
        soci::statement update = (sql.prepare << "UPDATE api_tokens SET last_used = :used WHERE id = :id",
                                  soci::use(when), soci::use(key));
        return changed(update) == 1;
    });
}

std::optional<service::SessionRecord> SociAccountStore::findSession(std::string_view id) {
    const std::string key(id);
    return db_.read([&](soci::session& sql) {
        return selectOne<SessionInto>(sql, std::string(kSessionColumns) + " WHERE b.id = :id",
                                      [&](auto& prepared) { prepared, soci::use(key); });
    });
}

std::vector<service::SessionRecord> SociAccountStore::sessionsOf(std::string_view user) {
    const std::string key(user);
    return db_.read([&](soci::session& sql) {
        return selectAll<SessionInto>(
            sql, std::string(kSessionColumns) + " WHERE u.name = :user ORDER BY b.created_at, b.id",
            [&](auto& prepared) { prepared, soci::use(key); });
    });
}

bool SociAccountStore::addSession(const service::SessionRecord& session) {
    if (session.id.empty() || session.digest.empty())
        throw StoreError(StoreErrorKind::Invalid, "a session needs an id and a digest");
    return db_.write([&](soci::session& sql) {
        if (exists(sql, "SELECT COUNT(*) FROM browser_sessions WHERE id = :id", session.id)) return false;
        long long user = 0;
        soci::indicator found = soci::i_null;
        sql << "SELECT id FROM users WHERE name = :name", soci::use(session.user), soci::into(user, found);
        if (!sql.got_data() || found != soci::i_ok)
            throw StoreError(StoreErrorKind::NotFound, "a session for a user that does not exist");
        long long created = secondsOf(session.created);
        long long lastSeen = secondsOf(session.lastSeen);
        sql << "INSERT INTO browser_sessions (id, user_id, secret_hash, peer, created_at, last_seen)"
               " VALUES (:id, :user, :hash, :peer, :created, :seen)",
            soci::use(session.id), soci::use(user), soci::use(session.digest), soci::use(session.peer),
            soci::use(created), soci::use(lastSeen);
        return true;
    });
}

bool SociAccountStore::touchSession(std::string_view id, TimePoint seen) {
    const std::string key(id);
    return db_.write([&](soci::session& sql) {
        long long when = secondsOf(seen);
        soci::statement update =
            (sql.prepare << "UPDATE browser_sessions SET last_seen = :seen WHERE id = :id", soci::use(when),
             soci::use(key));
        return changed(update) == 1;
    });
}

bool SociAccountStore::removeSession(std::string_view id) {
    const std::string key(id);
    return db_.write([&](soci::session& sql) {
        soci::statement remove =
            (sql.prepare << "DELETE FROM browser_sessions WHERE id = :id", soci::use(key));
        return changed(remove) == 1;
    });
}

std::size_t SociAccountStore::removeSessionsOf(std::string_view user) {
    const std::string key(user);
    return db_.write([&](soci::session& sql) {
        soci::statement remove =
            (sql.prepare
                 << "DELETE FROM browser_sessions WHERE user_id IN (SELECT id FROM users WHERE name = :name)",
             soci::use(key));
        return static_cast<std::size_t>(changed(remove));
    });
}

std::size_t SociAccountStore::removeSessionsBefore(TimePoint seenBefore, TimePoint createdBefore) {
    return db_.write([&](soci::session& sql) {
        // Kept to the second: a time with a fraction counts from its whole second.
        long long seen = secondsOf(seenBefore);
        long long created = secondsOf(createdBefore);
        soci::statement remove =
            (sql.prepare << "DELETE FROM browser_sessions WHERE last_seen < :seen OR created_at < :created",
             soci::use(seen), soci::use(created));
        return static_cast<std::size_t>(changed(remove));
    });
}

}  // namespace nimbrel::store
