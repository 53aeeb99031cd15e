#pragma once
// The service's accounts: users with argon2id passwords and a role, API tokens, browser sessions,
// sign-in with its throttle, and the authorizer the HTTP server asks for every route. Every change
// goes to the store and then to the audit with the name of who made it.
//
// Safe to call from several threads. Changes to users and tokens are made one at a time, so two
// admins demoting each other at once cannot leave the service without one. A sign-in spends the
// time of an argon2id verification (some tens of ms with the default limits) on the calling
// thread: an HTTP server calls it off its I/O thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/auth/AccountOutcome.h"
#include "service/auth/AccountStore.h"
#include "service/auth/AuditSink.h"
#include "service/auth/AuthSettings.h"
#include "service/auth/Authorizer.h"
#include "service/auth/LoginThrottle.h"
#include "service/auth/PasswordHasher.h"
#include "service/auth/Role.h"
#include "service/auth/SecretText.h"
#include "service/auth/WallClock.h"

namespace nimbrel::service {

struct UserInfo {
    std::string name;
    Role role = Role::Viewer;
    bool disabled = false;
    WallClock::TimePoint created{};
};

struct TokenInfo {
    std::string id;
    std::string name;
    Role role = Role::Viewer;
    std::string createdBy;
    WallClock::TimePoint created{};
    std::optional<WallClock::TimePoint> lastUsed;
    std::optional<WallClock::TimePoint> revoked;
};

struct NewToken {
    AccountOutcome outcome = AccountOutcome::Done;
    SecretText text;  // the token: shown to its owner once, kept nowhere
    std::string id;
};

enum class SignInOutcome {
    SignedIn,
    Refused,    // the same for an unknown name, a wrong password and a disabled account
    Throttled,  // too many failures for this name or from this address: try again after `retryAfter`
};

struct SignIn {
    SignInOutcome outcome = SignInOutcome::Refused;
    std::string user;
    Role role = Role::Viewer;
    SecretText setCookie;  // the Set-Cookie header value, which carries the session id
    SecretText csrfToken;  // for the page to send as X-CSRF-Token with every change
    std::chrono::seconds retryAfter{0};
};

struct SignOut {
    bool signedOut = false;  // false when the cookie named no live session
    std::string setCookie;   // the Set-Cookie header value that drops the cookie, in either case
};

class Accounts {
  public:
    static constexpr std::string_view kTokenPrefix = "nimbrel_";
    static constexpr std::string_view kSessionPrefix = "nbs_";

    Accounts(AccountStore& store, AuditSink& audit, AuthSettings settings = {},
             WallClock& clock = WallClock::system());

    /// 1 to 64 characters of lowercase ASCII letters, digits, '.', '_', '-' and '@', the first a
    /// letter or a digit: safe in a path, a log line and a shell, and unambiguous in the audit
    /// (a token acts as "token:NAME", which no user name can be). Users and tokens alike.
    static bool validName(std::string_view name);

    // Users. `actor` is who asks, for the audit.
    AccountOutcome addUser(std::string_view actor, std::string_view name, Role role, SecretText password);
    /// Also ends the user's sessions.
    AccountOutcome setPassword(std::string_view actor, std::string_view name, SecretText password);
    AccountOutcome setRole(std::string_view actor, std::string_view name, Role role);
    /// Disabling also ends the user's sessions.
    AccountOutcome setDisabled(std::string_view actor, std::string_view name, bool disabled);
    AccountOutcome removeUser(std::string_view actor, std::string_view name);
    std::vector<UserInfo> users() const;
    /// True when an enabled admin exists.
    bool hasAdmin() const;

    // API tokens.
    NewToken createToken(std::string_view actor, std::string_view name, Role role);
    /// Revokes the token of that name that is not revoked yet.
    AccountOutcome revokeToken(std::string_view actor, std::string_view name);
    std::vector<TokenInfo> tokens() const;

    // Browser sessions.
    /// `POST /api/v1/session`. The name is taken in any letter case.
    SignIn signIn(std::string_view name, SecretText password, std::string_view peer);
    /// Ends the session the Cookie header names.
    SignOut signOut(std::string_view cookieHeader);
    /// The CSRF token of the live session the Cookie header names, for a page loaded again.
    std::optional<SecretText> csrfTokenFor(std::string_view cookieHeader);
    /// Removes the sessions past their idle time or lifetime; the number removed.
    std::size_t purgeExpiredSessions();

    /// Decides a request: a bearer token first, else the session cookie (whose changes need the
    /// CSRF token; a request in a method other than GET, HEAD and OPTIONS counts as a change
    /// whatever the route says). Throws what the store throws.
    AuthDecision authorize(const AuthRequest& request);
    /// `authorize` as a function object for the HTTP server; it refers to this object.
    Authorizer authorizer();

  private:
    struct OpenSession {
        SessionRecord session;
        UserRecord user;
        SecretText secret;
    };

    std::optional<OpenSession> openSession(std::string_view cookieHeader, WallClock::TimePoint now,
                                           AuthRefusal& refusal);
    AuthDecision authorizeToken(const AuthRequest& request, WallClock::TimePoint now);
    AuthDecision authorizeSession(const AuthRequest& request, bool changes, WallClock::TimePoint now);
    std::optional<AccountOutcome> checkPassword(const SecretText& password) const;
    bool isLastAdmin(const UserRecord& user) const NIMBREL_REQUIRES(changeMutex_);
    void endOldestSessions(const std::string& user);
    void audit(std::string_view actor, std::string_view action, std::string target, std::string detail = {});

    AccountStore& store_;
    AuditSink& audit_;
    const AuthSettings settings_;
    WallClock& clock_;
    const PasswordHasher hasher_;
    LoginThrottle throttle_;
    Mutex changeMutex_;
};

}  // namespace nimbrel::service
