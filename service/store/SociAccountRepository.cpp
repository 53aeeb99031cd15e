#include "service/store/SociAccountRepository.h"

#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"

namespace nimbrel::store {

namespace {

constexpr const char* kUserColumns = "SELECT id, name, role, password_hash, created_at, disabled FROM users";

struct UserInto {
    long long id = 0, createdAt = 0;
    int disabled = 0;
    std::string name, role, hash;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(name), soci::into(role), soci::into(hash), soci::into(createdAt),
            soci::into(disabled);
    }
    User user() const {
        // A role this program does not know reads as the least one.
        return {id, name, roleOf(role).value_or(Role::Viewer), hash, createdAt, disabled != 0};
    }
};

constexpr const char* kTokenColumns =
    "SELECT id, name, role, token_hash, created_at, last_used, revoked FROM api_tokens";

struct TokenInto {
    std::string id, name, role, hash;
    long long createdAt = 0;
    NullableInt lastUsed;
    int revoked = 0;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(name), soci::into(role), soci::into(hash), soci::into(createdAt),
            soci::into(lastUsed.value, lastUsed.indicator), soci::into(revoked);
    }
    ApiToken token() const {
        return {id, name, roleOf(role).value_or(Role::Viewer), hash, createdAt, lastUsed.get(), revoked != 0};
    }
};

template <typename Into, typename Bind>
auto selectAll(soci::session& sql, const std::string& text, Bind&& bindUses) {
    std::vector<decltype(std::declval<Into>().user())> list;
    Into row;
    soci::details::prepare_temp_type prepared = (sql.prepare << text);
    bindUses(prepared);
    row.bind(prepared);
    soci::statement select(prepared);
    select.execute();
    while (select.fetch()) list.push_back(row.user());
    return list;
}

bool changed(soci::statement& statement) {
    statement.execute(true);
    return changedRows(statement) >= 1;
}

}  // namespace

std::int64_t SociAccountRepository::addUser(const User& user) {
    if (user.name.empty()) throw StoreError(StoreErrorKind::Invalid, "a user needs a name");
    if (user.passwordHash.empty()) throw StoreError(StoreErrorKind::Invalid, "a user needs a password hash");
    return db_.write([&](soci::session& sql) {
        long long taken = 0;
        sql << "SELECT COUNT(*) FROM users WHERE name = :name", soci::use(user.name), soci::into(taken);
        if (taken > 0)
            throw StoreError(StoreErrorKind::Conflict, "a user named \"" + user.name + "\" exists already");
        std::string role = roleText(user.role);
        long long createdAt = user.createdAt;
        int disabled = user.disabled ? 1 : 0;
        long long id = 0;
        sql << "INSERT INTO users (name, role, password_hash, created_at, disabled)"
               " VALUES (:name, :role, :hash, :at, :disabled) RETURNING id",
            soci::use(user.name), soci::use(role), soci::use(user.passwordHash), soci::use(createdAt),
            soci::use(disabled), soci::into(id);
        return static_cast<std::int64_t>(id);
    });
}

std::optional<User> SociAccountRepository::findUser(const std::string& name) const {
    return db_.read([&](soci::session& sql) -> std::optional<User> {
        auto list = selectAll<UserInto>(sql, std::string(kUserColumns) + " WHERE name = :name",
                                        [&](auto& prepared) { prepared, soci::use(name); });
        if (list.empty()) return std::nullopt;
        return list.front();
    });
}

std::optional<User> SociAccountRepository::findUser(std::int64_t id) const {
    return db_.read([&](soci::session& sql) -> std::optional<User> {
        long long key = id;
        auto list = selectAll<UserInto>(sql, std::string(kUserColumns) + " WHERE id = :id",
                                        [&](auto& prepared) { prepared, soci::use(key); });
        if (list.empty()) return std::nullopt;
        return list.front();
    });
}

std::vector<User> SociAccountRepository::users() const {
    return db_.read([&](soci::session& sql) {
        return selectAll<UserInto>(sql, std::string(kUserColumns) + " ORDER BY name", [](auto&) {});
    });
}

std::size_t SociAccountRepository::activeAdminCount() const {
    return db_.read([&](soci::session& sql) {
        long long count = 0;
        sql << "SELECT COUNT(*) FROM users WHERE role = 'admin' AND disabled = 0", soci::into(count);
        return static_cast<std::size_t>(count);
    });
}

bool SociAccountRepository::setPasswordHash(std::int64_t user, const std::string& hash) {
    if (hash.empty()) throw StoreError(StoreErrorKind::Invalid, "a user needs a password hash");
    return db_.write([&](soci::session& sql) {
        long long id = user;
        soci::statement update = (sql.prepare << "UPDATE users SET password_hash = :hash WHERE id = :id",
                                  soci::use(hash), soci::use(id));
        return changed(update);
    });
}

bool SociAccountRepository::setRole(std::int64_t user, Role role) {
    return db_.write([&](soci::session& sql) {
        long long id = user;
        std::string text = roleText(role);
        soci::statement update =
            (sql.prepare << "UPDATE users SET role = :role WHERE id = :id", soci::use(text), soci::use(id));
        return changed(update);
    });
}

bool SociAccountRepository::setDisabled(std::int64_t user, bool disabled) {
    return db_.write([&](soci::session& sql) {
        long long id = user;
        int flag = disabled ? 1 : 0;
        soci::statement update = (sql.prepare << "UPDATE users SET disabled = :disabled WHERE id = :id",
                                  soci::use(flag), soci::use(id));
        const bool found = changed(update);
        if (found && disabled) sql << "DELETE FROM browser_sessions WHERE user_id = :id", soci::use(id);
        return found;
    });
}

bool SociAccountRepository::removeUser(std::int64_t user) {
    return db_.write([&](soci::session& sql) {
        long long id = user;
        sql << "DELETE FROM browser_sessions WHERE user_id = :id", soci::use(id);
        soci::statement remove = (sql.prepare << "DELETE FROM users WHERE id = :id", soci::use(id));
        return changed(remove);
    });
}

void SociAccountRepository::addToken(const ApiToken& token) {
    if (token.id.empty() || token.hash.empty())
        throw StoreError(StoreErrorKind::Invalid, "a token needs an id and a hash");
    db_.write([&](soci::session& sql) {
        long long taken = 0;
        sql << "SELECT COUNT(*) FROM api_tokens WHERE id = :id", soci::use(token.id), soci::into(taken);
        if (taken > 0) throw StoreError(StoreErrorKind::Conflict, "a token with this id exists already");
        std::string role = roleText(token.role);
        long long createdAt = token.createdAt;
        BoundInt lastUsed(token.lastUsed);
        int revoked = token.revoked ? 1 : 0;
        sql << "INSERT INTO api_tokens (id, name, role, token_hash, created_at, last_used, revoked)"
               " VALUES (:id, :name, :role, :hash, :at, :used, :revoked)",
            soci::use(token.id), soci::use(token.name), soci::use(role), soci::use(token.hash),
            soci::use(createdAt), soci::use(lastUsed.value, lastUsed.indicator), soci::use(revoked);
    });
}

std::optional<ApiToken> SociAccountRepository::findToken(const std::string& id) const {
    return db_.read([&](soci::session& sql) -> std::optional<ApiToken> {
        TokenInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kTokenColumns) + " WHERE id = :id");
        prepared, soci::use(id);
        row.bind(prepared);
        soci::statement select(prepared);
        if (!select.execute(true)) return std::nullopt;
        return row.token();
    });
}

std::vector<ApiToken> SociAccountRepository::tokens() const {
    return db_.read([&](soci::session& sql) {
        std::vector<ApiToken> list;
        TokenInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kTokenColumns) + " ORDER BY created_at, id");
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) list.push_back(row.token());
        return list;
    });
}

bool SociAccountRepository::touchToken(const std::string& id, UnixTime at) {
    return db_.write([&](soci::session& sql) {
        long long when = at;
        soci::statement update = (sql.prepare << "UPDATE api_tokens SET last_used = :at WHERE id = :id",
                                  soci::use(when), soci::use(id));
        return changed(update);
    });
}

bool SociAccountRepository::revokeToken(const std::string& id) {
    return db_.write([&](soci::session& sql) {
        soci::statement update =
            (sql.prepare << "UPDATE api_tokens SET revoked = 1 WHERE id = :id AND revoked = 0",
             soci::use(id));
        return changed(update);
    });
}

void SociAccountRepository::addSession(const BrowserSession& session) {
    if (session.idHash.empty() || session.csrfHash.empty())
        throw StoreError(StoreErrorKind::Invalid, "a session needs the hashes of its id and its CSRF token");
    db_.write([&](soci::session& sql) {
        long long user = session.userId;
        long long createdAt = session.createdAt;
        long long expiresAt = session.expiresAt;
        int disabled = 1;
        soci::indicator found = soci::i_null;
        sql << "SELECT disabled FROM users WHERE id = :id", soci::use(user), soci::into(disabled, found);
        if (!sql.got_data() || found != soci::i_ok)
            throw StoreError(StoreErrorKind::NotFound, "a session for a user that does not exist");
        if (disabled != 0) throw StoreError(StoreErrorKind::Invalid, "a session for a disabled user");
        sql << "INSERT INTO browser_sessions (id_hash, user_id, csrf_hash, created_at, expires_at)"
               " VALUES (:id, :user, :csrf, :created, :expires)",
            soci::use(session.idHash), soci::use(user), soci::use(session.csrfHash), soci::use(createdAt),
            soci::use(expiresAt);
    });
}

std::optional<BrowserSession> SociAccountRepository::findSession(const std::string& idHash,
                                                                 UnixTime now) const {
    return db_.read([&](soci::session& sql) -> std::optional<BrowserSession> {
        long long when = now;
        BrowserSession session;
        long long user = 0, createdAt = 0, expiresAt = 0;
        sql << "SELECT b.id_hash, b.user_id, b.csrf_hash, b.created_at, b.expires_at FROM browser_sessions b"
               " JOIN users u ON u.id = b.user_id"
               " WHERE b.id_hash = :id AND b.expires_at > :now AND u.disabled = 0",
            soci::use(idHash), soci::use(when), soci::into(session.idHash), soci::into(user),
            soci::into(session.csrfHash), soci::into(createdAt), soci::into(expiresAt);
        if (!sql.got_data()) return std::nullopt;
        session.userId = user;
        session.createdAt = createdAt;
        session.expiresAt = expiresAt;
        return session;
    });
}

bool SociAccountRepository::removeSession(const std::string& idHash) {
    return db_.write([&](soci::session& sql) {
        soci::statement remove =
            (sql.prepare << "DELETE FROM browser_sessions WHERE id_hash = :id", soci::use(idHash));
        return changed(remove);
    });
}

std::size_t SociAccountRepository::removeExpiredSessions(UnixTime now) {
    return db_.write([&](soci::session& sql) {
        long long when = now;
        soci::statement remove =
            (sql.prepare << "DELETE FROM browser_sessions WHERE expires_at <= :now", soci::use(when));
        remove.execute(true);
        return static_cast<std::size_t>(changedRows(remove));
    });
}

}  // namespace nimbrel::store
