#pragma once
// What the accounts keep: users, API tokens and browser sessions. The service's database adapts
// this; tests use an in-memory one. No record holds a password, a token or a session id in the
// clear: users keep an argon2id hash, tokens and sessions a digest of their secret part
// (`SecretToken`).
//
// Every call may come from several threads at once, and each call is atomic on its own. A failure
// of the storage beneath is thrown (any std::exception); "not found" and "already there" are
// results, not failures.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/auth/Role.h"
#include "service/auth/WallClock.h"

namespace nimbrel::service {

struct UserRecord {
    std::string name;
    Role role = Role::Viewer;
    std::string passwordHash;  // argon2id, libsodium's text form
    bool disabled = false;
    WallClock::TimePoint created{};

    bool operator==(const UserRecord&) const = default;
};

struct TokenRecord {
    std::string id;    // the token's public lookup part
    std::string name;  // unique among the tokens not revoked
    Role role = Role::Viewer;
    std::string digest;  // of the secret part
    std::string createdBy;
    WallClock::TimePoint created{};
    std::optional<WallClock::TimePoint> lastUsed;
    std::optional<WallClock::TimePoint> revoked;

    bool operator==(const TokenRecord&) const = default;
};

struct SessionRecord {
    std::string id;  // the session id's public lookup part
    std::string user;
    std::string digest;  // of the secret part
    std::string peer;    // the address it signed in from
    WallClock::TimePoint created{};
    WallClock::TimePoint lastSeen{};

    bool operator==(const SessionRecord&) const = default;
};

class AccountStore {
  public:
    virtual ~AccountStore() = default;

    virtual std::optional<UserRecord> findUser(std::string_view name) = 0;
    virtual std::vector<UserRecord> listUsers() = 0;
    /// False when the name is taken.
    virtual bool addUser(const UserRecord& user) = 0;
    /// Replaces the user of that name; false when there is none.
    virtual bool updateUser(const UserRecord& user) = 0;
    virtual bool removeUser(std::string_view name) = 0;

    virtual std::optional<TokenRecord> findToken(std::string_view id) = 0;
    virtual std::vector<TokenRecord> listTokens() = 0;
    /// False when the id is taken.
    virtual bool addToken(const TokenRecord& token) = 0;
    /// Replaces the token of that id; false when there is none.
    virtual bool updateToken(const TokenRecord& token) = 0;
    virtual bool touchToken(std::string_view id, WallClock::TimePoint used) = 0;

    virtual std::optional<SessionRecord> findSession(std::string_view id) = 0;
    virtual std::vector<SessionRecord> sessionsOf(std::string_view user) = 0;
    /// False when the id is taken.
    virtual bool addSession(const SessionRecord& session) = 0;
    virtual bool touchSession(std::string_view id, WallClock::TimePoint seen) = 0;
    virtual bool removeSession(std::string_view id) = 0;
    /// Removes every session of `user`; the number removed.
    virtual std::size_t removeSessionsOf(std::string_view user) = 0;
    /// Removes every session last seen before `seenBefore` or created before `createdBefore`; the
    /// number removed.
    virtual std::size_t removeSessionsBefore(WallClock::TimePoint seenBefore,
                                             WallClock::TimePoint createdBefore) = 0;
};

}  // namespace nimbrel::service
