#pragma once
// What the HTTP server asks before it runs a route, and the answer: a plain function object, so
// the server needs neither the accounts nor the store. `Accounts::authorizer()` makes one.
//
//     const AuthDecision decision = authorize({method, path, authorization, cookie, csrf, peer,
//                                              route.role, route.changesState});
//     Allowed -> run the route as decision.principal; Unauthenticated -> 401; Forbidden -> 403.

#include <functional>
#include <string>
#include <string_view>

#include "service/auth/Role.h"

namespace nimbrel::service {

struct AuthRequest {
    std::string_view method;         // "GET", "POST", ...
    std::string_view path;           // the target without the query; the route's role decides, not this
    std::string_view authorization;  // the Authorization header; empty when absent
    std::string_view cookie;         // the Cookie header; empty when absent
    std::string_view csrfToken;      // the X-CSRF-Token header; empty when absent
    std::string_view peer;           // the client's address, without the port; not part of the decision
    Role required = Role::Admin;     // the least role the route needs
    bool changesState = true;        // the route changes something
};

enum class AuthOutcome {
    Allowed,
    Unauthenticated,  // 401
    Forbidden,        // 403
};

/// Why a request was not allowed, for the error body.
enum class AuthRefusal {
    None,
    NoCredentials,     // neither a bearer token nor a session cookie
    BadCredentials,    // unknown, revoked, malformed, or the account is disabled
    SessionExpired,    // idle or past its lifetime
    CsrfTokenMissing,  // a change through a cookie session without X-CSRF-Token
    CsrfTokenWrong,    // with one that is not the session's
    RoleTooLow,
};

enum class CredentialKind { None, Session, Token };

struct AuthDecision {
    AuthOutcome outcome = AuthOutcome::Unauthenticated;
    AuthRefusal refusal = AuthRefusal::NoCredentials;
    std::string principal;  // the user's name, or "token:NAME"; for the audit
    Role role = Role::Viewer;
    CredentialKind credential = CredentialKind::None;

    bool allowed() const { return outcome == AuthOutcome::Allowed; }
};

/// The sentence for an error body ("a CSRF token is required for changes"); never names an account.
std::string_view refusalText(AuthRefusal refusal);

using Authorizer = std::function<AuthDecision(const AuthRequest&)>;

}  // namespace nimbrel::service
