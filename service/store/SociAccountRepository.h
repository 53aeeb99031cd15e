#pragma once
// Users, API tokens and browser sessions over SOCI.

#include "service/store/AccountRepository.h"

namespace nimbrel::store {

class SociDatabase;

class SociAccountRepository : public AccountRepository {
  public:
    explicit SociAccountRepository(SociDatabase& database) : db_(database) {}

    std::int64_t addUser(const User& user) override;
    std::optional<User> findUser(const std::string& name) const override;
    std::optional<User> findUser(std::int64_t id) const override;
    std::vector<User> users() const override;
    std::size_t activeAdminCount() const override;
    bool setPasswordHash(std::int64_t user, const std::string& hash) override;
    bool setRole(std::int64_t user, Role role) override;
    bool setDisabled(std::int64_t user, bool disabled) override;
    bool removeUser(std::int64_t user) override;

    void addToken(const ApiToken& token) override;
    std::optional<ApiToken> findToken(const std::string& id) const override;
    std::vector<ApiToken> tokens() const override;
    bool touchToken(const std::string& id, UnixTime at) override;
    bool revokeToken(const std::string& id) override;

    void addSession(const BrowserSession& session) override;
    std::optional<BrowserSession> findSession(const std::string& idHash, UnixTime now) const override;
    bool removeSession(const std::string& idHash) override;
    std::size_t removeExpiredSessions(UnixTime now) override;

  private:
    SociDatabase& db_;
};

}  // namespace nimbrel::store
