#pragma once
// An access check for the HTTPS server's tests, standing in for the accounts: bearer tokens and
// cookie sessions from tables the test fills, each session with its CSRF token. It records what
// the server asked, and lets a test wait until some path has been asked for.

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/http/AccessCheck.h"

namespace nimbrel::test {

class TestAccessCheck {
  public:
    struct Asked {
        std::string method, path, authorization, cookie, csrfToken, peer;
        service::RouteRole required;
        bool changesState;
    };

    void addToken(const std::string& token, const std::string& principal, service::RouteRole role) {
        MutexLock hold(lock_);
        tokens_[token] = {principal, role, {}};
    }
    /// A browser session: the cookie "session=`id`", whose changes need X-CSRF-Token `csrf`.
    void addSession(const std::string& id, const std::string& csrf, const std::string& principal,
                    service::RouteRole role) {
        MutexLock hold(lock_);
        sessions_[id] = {principal, role, csrf};
    }

    service::AccessCheck function() {
        return [this](const service::AccessQuery& query) { return decide(query); };
    }

    std::vector<Asked> asked() const {
        MutexLock hold(lock_);
        return asked_;
    }
    /// True when `path` has been asked for `count` times before `timeout` ran out.
    bool waitForPath(const std::string& path, int count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        MutexLock hold(lock_);
        while (countOf(path) < count) {
            if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) return countOf(path) >= count;
        }
        return true;
    }

  private:
    struct Holder {
        std::string principal;
        service::RouteRole role;
        std::string csrf;
    };

    int countOf(const std::string& path) const NIMBREL_REQUIRES(lock_) {
        int count = 0;
        for (const auto& asked : asked_) count += asked.path == path ? 1 : 0;
        return count;
    }

    service::AccessDecision decide(const service::AccessQuery& query) {
        using service::AccessDecision;
        MutexLock hold(lock_);
        asked_.push_back({std::string(query.method), std::string(query.path),
                          std::string(query.authorization), std::string(query.cookie),
                          std::string(query.csrfToken), std::string(query.peer), query.required,
                          query.changesState});
        changed_.notify_all();
        if (query.authorization.starts_with("Bearer ")) {
            const auto found = tokens_.find(std::string(query.authorization.substr(7)));
            if (found == tokens_.end()) return AccessDecision::unauthenticated("the token is not known");
            return AccessDecision::allow(found->second.principal, found->second.role);
        }
        if (query.cookie.starts_with("session=")) {
            const auto found = sessions_.find(std::string(query.cookie.substr(8)));
            if (found == sessions_.end()) return AccessDecision::unauthenticated("the session is not known");
            if (query.changesState && query.csrfToken != found->second.csrf)
                return AccessDecision::forbidden("a change needs the session's CSRF token");
            return AccessDecision::allow(found->second.principal, found->second.role);
        }
        return AccessDecision::unauthenticated("sign-in required");
    }

    mutable Mutex lock_;
    std::condition_variable_any changed_;
    std::map<std::string, Holder> tokens_ NIMBREL_GUARDED_BY(lock_);
    std::map<std::string, Holder> sessions_ NIMBREL_GUARDED_BY(lock_);
    std::vector<Asked> asked_ NIMBREL_GUARDED_BY(lock_);
};

}  // namespace nimbrel::test
