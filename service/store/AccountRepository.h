#pragma once
// Who may use the service: users with a role and a password hash, API tokens with a role, and
// browser sessions. The store keeps only hashes of passwords, tokens, session ids and CSRF tokens;
// hashing and checking them is the accounts' work.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

enum class Role : std::uint8_t { Viewer, Operator, Admin };
const char* roleText(Role role);  // "viewer", "operator", "admin"
std::optional<Role> roleOf(std::string_view text);

struct User {
    std::int64_t id = 0;  // given by the store
    std::string name;
    Role role = Role::Viewer;
    std::string passwordHash;
    UnixTime createdAt = 0;
    bool disabled = false;
};

struct ApiToken {
    std::string id;  // the token's public part, chosen by the accounts
    std::string name;
    Role role = Role::Viewer;
    std::string hash;
    UnixTime createdAt = 0;
    std::optional<UnixTime> lastUsed;
    bool revoked = false;
};

struct BrowserSession {
    std::string idHash;
    std::int64_t userId = 0;
    std::string csrfHash;
    UnixTime createdAt = 0;
    UnixTime expiresAt = 0;
};

class AccountRepository {
  public:
    virtual ~AccountRepository() = default;

    /// The new user's id; StoreError Conflict when the name is taken.
    virtual std::int64_t addUser(const User& user) = 0;
    virtual std::optional<User> findUser(const std::string& name) const = 0;
    virtual std::optional<User> findUser(std::int64_t id) const = 0;
    /// By name.
    virtual std::vector<User> users() const = 0;
    /// Admins that are not disabled.
    virtual std::size_t activeAdminCount() const = 0;
    /// False when there is no such user.
    virtual bool setPasswordHash(std::int64_t user, const std::string& hash) = 0;
    virtual bool setRole(std::int64_t user, Role role) = 0;
    /// Disabling a user also ends their browser sessions.
    virtual bool setDisabled(std::int64_t user, bool disabled) = 0;
    /// With their browser sessions.
    virtual bool removeUser(std::int64_t user) = 0;

    /// StoreError Conflict when the id is taken.
    virtual void addToken(const ApiToken& token) = 0;
    virtual std::optional<ApiToken> findToken(const std::string& id) const = 0;
    /// By creation time.
    virtual std::vector<ApiToken> tokens() const = 0;
    virtual bool touchToken(const std::string& id, UnixTime at) = 0;
    virtual bool revokeToken(const std::string& id) = 0;

    virtual void addSession(const BrowserSession& session) = 0;
    /// Only a session that has not expired at `now`.
    virtual std::optional<BrowserSession> findSession(const std::string& idHash, UnixTime now) const = 0;
    virtual bool removeSession(const std::string& idHash) = 0;
    /// How many were removed.
    virtual std::size_t removeExpiredSessions(UnixTime now) = 0;
};

}  // namespace nimbrel::store
