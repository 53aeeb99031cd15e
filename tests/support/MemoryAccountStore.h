#pragma once
// The accounts' store in memory, for tests: the same contract as the database's, and a view of
// everything it holds so a test can look for secrets where none should be.

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "platform/ThreadAnnotations.h"
#include "service/auth/AccountStore.h"

namespace nimbrel::test {

class MemoryAccountStore final : public service::AccountStore {
  public:
    using TimePoint = service::WallClock::TimePoint;

    std::optional<service::UserRecord> findUser(std::string_view name) override {
        MutexLock lock(mutex_);
        return find(users_, name);
    }
    std::vector<service::UserRecord> listUsers() override {
        MutexLock lock(mutex_);
        return values(users_);
    }
    bool addUser(const service::UserRecord& user) override {
        MutexLock lock(mutex_);
        return users_.emplace(user.name, user).second;
    }
    bool updateUser(const service::UserRecord& user) override {
        MutexLock lock(mutex_);
        return replace(users_, user.name, user);
    }
    bool removeUser(std::string_view name) override {
        MutexLock lock(mutex_);
        return users_.erase(std::string(name)) > 0;
    }

    std::optional<service::TokenRecord> findToken(std::string_view id) override {
        MutexLock lock(mutex_);
        return find(tokens_, id);
    }
    std::vector<service::TokenRecord> listTokens() override {
        MutexLock lock(mutex_);
        return values(tokens_);
    }
    bool addToken(const service::TokenRecord& token) override {
        MutexLock lock(mutex_);
        return tokens_.emplace(token.id, token).second;
    }
    bool updateToken(const service::TokenRecord& token) override {
        MutexLock lock(mutex_);
        return replace(tokens_, token.id, token);
    }
    bool touchToken(std::string_view id, TimePoint used) override {
        MutexLock lock(mutex_);
        const auto found = tokens_.find(std::string(id));
        if (found == tokens_.end()) return false;
        found->second.lastUsed = used;
        return true;
    }

    std::optional<service::SessionRecord> findSession(std::string_view id) override {
        MutexLock lock(mutex_);
        return find(sessions_, id);
    }
    std::vector<service::SessionRecord> sessionsOf(std::string_view user) override {
        MutexLock lock(mutex_);
        std::vector<service::SessionRecord> found;
        for (const auto& [id, session] : sessions_)
            if (session.user == user) found.push_back(session);
        return found;
    }
    bool addSession(const service::SessionRecord& session) override {
        MutexLock lock(mutex_);
        return sessions_.emplace(session.id, session).second;
    }
    bool touchSession(std::string_view id, TimePoint seen) override {
        MutexLock lock(mutex_);
        const auto found = sessions_.find(std::string(id));
        if (found == sessions_.end()) return false;
        found->second.lastSeen = seen;
        return true;
    }
    bool removeSession(std::string_view id) override {
        MutexLock lock(mutex_);
        return sessions_.erase(std::string(id)) > 0;
    }
    std::size_t removeSessionsOf(std::string_view user) override {
        MutexLock lock(mutex_);
        return std::erase_if(sessions_, [&](const auto& entry) { return entry.second.user == user; });
    }
    std::size_t removeSessionsBefore(TimePoint seenBefore, TimePoint createdBefore) override {
        MutexLock lock(mutex_);
        return std::erase_if(sessions_, [&](const auto& entry) {
            return entry.second.lastSeen < seenBefore || entry.second.created < createdBefore;
        });
    }

    std::vector<service::SessionRecord> allSessions() {
        MutexLock lock(mutex_);
        return values(sessions_);
    }

    /// Every text field of every record, joined: where a test looks for a secret that must not be.
    std::string everythingStored() {
        MutexLock lock(mutex_);
        std::string all;
        for (const auto& [name, user] : users_) all += user.name + "\n" + user.passwordHash + "\n";
        for (const auto& [id, token] : tokens_)
            all += token.id + "\n" + token.name + "\n" + token.digest + "\n" + token.createdBy + "\n";
        for (const auto& [id, session] : sessions_)
            all += session.id + "\n" + session.user + "\n" + session.digest + "\n" + session.peer + "\n";
        return all;
    }

  private:
    template <typename Record>
    static std::optional<Record> find(const std::map<std::string, Record, std::less<>>& table,
                                      std::string_view key) {
        const auto found = table.find(key);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
    template <typename Record>
    static std::vector<Record> values(const std::map<std::string, Record, std::less<>>& table) {
        std::vector<Record> all;
        std::transform(table.begin(), table.end(), std::back_inserter(all),
                       [](const auto& entry) { return entry.second; });
        return all;
    }
    template <typename Record>
    static bool replace(std::map<std::string, Record, std::less<>>& table, const std::string& key,
                        const Record& record) {
        const auto found = table.find(key);
        if (found == table.end()) return false;
        found->second = record;
        return true;
    }

    Mutex mutex_;
    std::map<std::string, service::UserRecord, std::less<>> users_ NIMBREL_GUARDED_BY(mutex_);
    std::map<std::string, service::TokenRecord, std::less<>> tokens_ NIMBREL_GUARDED_BY(mutex_);
    std::map<std::string, service::SessionRecord, std::less<>> sessions_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::test
