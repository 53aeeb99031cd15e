/*
 * Answers authorization queries from in-memory tables and keeps a log of them. A test fills the
 * tables with addToken and addSession, hands the callable from function() to the server, and reads
 * the log through asked() or waitForPath. Each query passes through decide, which logs it before
 * judging it, so refused requests show up as well. One mutex guards the tables and the log, so the
 * test may add entries while server threads are asking.
 */
#pragma once
// An authorizer for the HTTPS server's tests, standing in for the accounts: bearer tokens and
// cookie sessions from tables the test fills, each session with its CSRF token. It records what
// the server asked, and lets a test wait until some path has been asked for.

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/auth/Authorizer.h"

namespace nimbrel::test {

class TestAuthorizer {
  public:
    struct Asked {
        std::string method, path, authorization, cookie, csrfToken, peer;
        service::Role required;
        bool changesState;
    };

    void addToken(const std::string& token, const std::string& principal, service::Role role) {
        MutexLock hold(lock_);
        // Adding a known token again replaces its entry. The CSRF field stays empty because decide
        // does not look at it for bearer tokens.
        tokens_[token] = {principal, role, {}};
    }
    /// A browser session: the cookie "session=`id`", whose changes need X-CSRF-Token `csrf`.
    void addSession(const std::string& id, const std::string& csrf, const std::string& principal,
                    service::Role role) {
        MutexLock hold(lock_);
        sessions_[id] = {principal, role, csrf};
    }

    service::Authorizer function() {
        // The callable holds a bare pointer to this object, so the object must outlive whatever
        // keeps the callable.
        return [this](const service::AuthRequest& query) { return decide(query); };
    }

    std::vector<Asked> asked() const {
        MutexLock hold(lock_);
        return asked_;
    }
    /// True when `path` has been asked for `count` times before `timeout` ran out.
    bool waitForPath(const std::string& path, int count, std::chrono::milliseconds timeout) {
        // The deadline is fixed once, so wake-ups caused by requests for other paths don't
        // lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        MutexLock hold(lock_);
        while (countOf(path) < count) {
            // Waiting releases the lock so decide can add entries. The count is taken once more on
            // time-out, since the last request may have arrived just then.
            if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) return countOf(path) >= count;
        }
        return true;
    }

  private:
    struct Holder {
        std::string principal;
        service::Role role;
        std::string csrf;
    };

    int countOf(const std::string& path) const NIMBREL_REQUIRES(lock_) {
        int count = 0;
        for (const auto& asked : asked_) count += asked.path == path ? 1 : 0;
        return count;
    }

    service::AuthDecision decide(const service::AuthRequest& query) {
        using service::AuthOutcome;
        using service::AuthRefusal;
        using service::CredentialKind;
        MutexLock hold(lock_);
        // The fields are copied into strings of the log's own, so an entry stays valid after the
        // request is gone.
        asked_.push_back({std::string(query.method), std::string(query.path),
                          std::string(query.authorization), std::string(query.cookie),
                          std::string(query.csrfToken), std::string(query.peer), query.required,
                          query.changesState});
        // Waiters can go on once this call releases the lock, which may be before the server has
        // sent its answer.
        changed_.notify_all();
        const auto refuse = [](AuthOutcome outcome, AuthRefusal refusal) {
            return service::AuthDecision{outcome, refusal, {}, service::Role::Viewer, CredentialKind::None};
        };
        // A bearer header settles the matter: an unknown token is refused even if a valid session
        // cookie came along.
        if (query.authorization.starts_with("Bearer ")) {
            const auto found = tokens_.find(std::string(query.authorization.substr(7)));
            if (found == tokens_.end())
                return refuse(AuthOutcome::Unauthenticated, AuthRefusal::BadCredentials);
            return service::AuthDecision{AuthOutcome::Allowed, AuthRefusal::None, found->second.principal,
                                         found->second.role, CredentialKind::Token};
        }
        if (query.cookie.starts_with("session=")) {
            // Everything after the 8 characters of "session=" is the id, so "session=abc" looks up
            // "abc".
            const auto found = sessions_.find(std::string(query.cookie.substr(8)));
            if (found == sessions_.end())
                return refuse(AuthOutcome::Unauthenticated, AuthRefusal::BadCredentials);
            // Only changes need the CSRF token. The empty case is tested first so that a missing
            // token and a wrong one give different refusals.
            if (query.changesState && query.csrfToken.empty())
                return refuse(AuthOutcome::Forbidden, AuthRefusal::CsrfTokenMissing);
            if (query.changesState && query.csrfToken != found->second.csrf)
                return refuse(AuthOutcome::Forbidden, AuthRefusal::CsrfTokenWrong);
            return service::AuthDecision{AuthOutcome::Allowed, AuthRefusal::None, found->second.principal,
                                         found->second.role, CredentialKind::Session};
        }
        return refuse(AuthOutcome::Unauthenticated, AuthRefusal::NoCredentials);
    }

    mutable Mutex lock_;
    // The _any variant is needed because the wait takes a MutexLock rather than a
    // std::unique_lock.
    std::condition_variable_any changed_;
    std::map<std::string, Holder> tokens_ NIMBREL_GUARDED_BY(lock_);
    std::map<std::string, Holder> sessions_ NIMBREL_GUARDED_BY(lock_);
    std::vector<Asked> asked_ NIMBREL_GUARDED_BY(lock_);
};

}  // namespace nimbrel::test
