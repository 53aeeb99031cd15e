#pragma once
// The accounts' store (users, API tokens, browser sessions) over SOCI. Times are kept to the
// second; a session belongs to its user's row and goes with it.

#include "service/auth/AccountStore.h"

namespace nimbrel::store {

class SociDatabase;

class SociAccountStore : public service::AccountStore {
  public:
    explicit SociAccountStore(SociDatabase& database) : db_(database) {}

    std::optional<service::UserRecord> findUser(std::string_view name) override;
    std::vector<service::UserRecord> listUsers() override;
    bool addUser(const service::UserRecord& user) override;
    bool updateUser(const service::UserRecord& user) override;
    bool removeUser(std::string_view name) override;

    std::optional<service::TokenRecord> findToken(std::string_view id) override;
    std::vector<service::TokenRecord> listTokens() override;
    bool addToken(const service::TokenRecord& token) override;
    bool updateToken(const service::TokenRecord& token) override;
    bool touchToken(std::string_view id, service::WallClock::TimePoint used) override;

    std::optional<service::SessionRecord> findSession(std::string_view id) override;
    std::vector<service::SessionRecord> sessionsOf(std::string_view user) override;
    /// StoreError NotFound when its user does not exist.
    bool addSession(const service::SessionRecord& session) override;
    bool touchSession(std::string_view id, service::WallClock::TimePoint seen) override;
    bool removeSession(std::string_view id) override;
    std::size_t removeSessionsOf(std::string_view user) override;
    std::size_t removeSessionsBefore(service::WallClock::TimePoint seenBefore,
                                     service::WallClock::TimePoint createdBefore) override;

  private:
    SociDatabase& db_;
};

}  // namespace nimbrel::store
