/*
 * Applies changes to users and API tokens, signs browsers in and out, and decides requests, with
 * its records kept in the store. Changing an existing user or token reads the record and writes it
 * back under changeMutex_; the audit entry follows once the lock is released. signIn passes the
 * throttle, verifies the password and stores a session holding a digest, not the secret. Later
 * requests with that cookie go through openSession, which checks the secret against the digest and
 * reads the user again, so a changed role counts from the next request. Bearer tokens take a
 * separate path through authorizeToken.
 */
#include "service/auth/Accounts.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "service/auth/SecretToken.h"
#include "service/auth/SessionCookie.h"

namespace nimbrel::service {

namespace {

constexpr std::size_t kMaxNameLength = 64;
// A fresh id that collides with a stored one is drawn again; 96 random bits make a second try
// all but impossible, so a third failure means the store refuses for another reason.
constexpr int kIssueTries = 3;
// Sets the CSRF token apart from anything else derived from the same session secret. Changing the
// text makes the tokens held by open pages stop matching, while the sessions themselves live on.
constexpr std::string_view kCsrfPurpose = "nimbrel csrf token v1";

// Maps only ASCII A to Z and leaves other bytes alone, so the result does not depend on the
// process locale.
std::string lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The comparison is case-sensitive: "get" is not in the list, so authorize treats it as a change
// and asks for the CSRF token.
bool safeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

/// The token of an "Authorization: Bearer TOKEN" header; nothing for any other scheme or form.
std::optional<std::string_view> bearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "bearer";
    // The scheme matches in any letter case. A header no longer than the scheme is turned away
    // here, which also guarantees that front() below has a character to read.
    if (header.size() <= kScheme.size() || lowercase(header.substr(0, kScheme.size())) != kScheme)
        return std::nullopt;
    header.remove_prefix(kScheme.size());
    // Without this test "Bearerabc" would pass as the token "abc". With it, "Bearer  abc " gives
    // "abc" and "Bearer   " gives nothing. The result is a view into the caller's header, not a
    // copy.
    if (header.front() != ' ') return std::nullopt;
    while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
    while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
    if (header.empty()) return std::nullopt;
    return header;
}

// The principal stays empty and the credential None, so a refusal built here does not say whose
// credentials were presented.
AuthDecision refused(AuthOutcome outcome, AuthRefusal refusal) {
    AuthDecision decision;
    decision.outcome = outcome;
    decision.refusal = refusal;
    return decision;
}

}  // namespace

// The hasher and the throttle are built from the member settings_, since the parameter has been
// moved from by then. This relies on settings_ being declared before both in the class. Store,
// sink and clock are held by reference and must outlive this object.
Accounts::Accounts(AccountStore& store, AuditSink& audit, AuthSettings settings, WallClock& clock)
    : store_(store),
      audit_(audit),
      settings_(std::move(settings)),
      clock_(clock),
      hasher_(settings_.passwordLimits),
      throttle_(settings_.throttle) {}

// Uppercase fails: "alice" is valid and "Alice" is not, which is why signIn lowercases what it is
// given before asking. The colon is excluded too, and that keeps "token:ci" from being a user
// name.
bool Accounts::validName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-' || c == '@'; });
}

// Callers invoke this after their changeMutex_ scope has closed, so a slow sink does not hold up
// other changes. The event carries the time of recording, slightly later than the change.
void Accounts::audit(std::string_view actor, std::string_view action, std::string target,
                     std::string detail) {
    audit_.record(AuditEvent{clock_.now(), std::string(actor), std::string(action), std::move(target),
                             std::move(detail)});
}

// Returns nothing when the length is acceptable. Both limits are inclusive: with the defaults,
// sizes 8 and 1024 pass while 7 and 1025 do not.
std::optional<AccountOutcome> Accounts::checkPassword(const SecretText& password) const {
    if (password.size() < settings_.minPasswordLength) return AccountOutcome::PasswordTooShort;
    if (password.size() > settings_.maxPasswordLength) return AccountOutcome::PasswordTooLong;
    return std::nullopt;
}

// Tells whether taking this user away would leave no enabled admin. The count includes the user
// itself, hence the comparison with 1: two enabled admins and a disabled one count as 2, so either
// enabled one may go. The caller keeps changeMutex_ held until its own write, or the count could
// be out of date by then.
bool Accounts::isLastAdmin(const UserRecord& user) const {
    if (user.role != Role::Admin || user.disabled) return false;
    const std::vector<UserRecord> all = store_.listUsers();
    return std::count_if(all.begin(), all.end(), [](const UserRecord& other) {
               return other.role == Role::Admin && !other.disabled;
           }) <= 1;
}

AccountOutcome Accounts::addUser(std::string_view actor, std::string_view name, Role role,
                                 SecretText password) {
    if (!validName(name)) return AccountOutcome::InvalidName;
    if (const auto problem = checkPassword(password)) return *problem;
    // Hashing is deliberately slow, so it is done before the lock is taken. A name already in use
    // is found only afterwards, when the store declines the record.
    UserRecord user{std::string(name), role, hasher_.hash(password), false, clock_.now()};
    {
        MutexLock lock(changeMutex_);
        if (!store_.addUser(user)) return AccountOutcome::NameTaken;
    }
    audit(actor, "user.add", user.name, "role " + std::string(roleName(role)));
    return AccountOutcome::Done;
}

AccountOutcome Accounts::setPassword(std::string_view actor, std::string_view name, SecretText password) {
    if (const auto problem = checkPassword(password)) return *problem;
    // Hashed ahead of the lock, so other changes do not wait for it; an unknown name therefore
    // costs a hash as well.
    std::string hash = hasher_.hash(password);
    {
        MutexLock lock(changeMutex_);
        std::optional<UserRecord> user = store_.findUser(name);
        if (!user) return AccountOutcome::NoSuchUser;
        user->passwordHash = std::move(hash);
        if (!store_.updateUser(*user)) return AccountOutcome::NoSuchUser;
        // Sessions opened with the old password would otherwise go on working, because openSession
        // does not look at the password hash.
        store_.removeSessionsOf(name);
    }
    audit(actor, "user.password", std::string(name));
    return AccountOutcome::Done;
}

AccountOutcome Accounts::setRole(std::string_view actor, std::string_view name, Role role) {
    Role before;
    {
        MutexLock lock(changeMutex_);
        std::optional<UserRecord> user = store_.findUser(name);
        if (!user) return AccountOutcome::NoSuchUser;
        // An unchanged role is reported as Done with no write and no audit entry.
        if (user->role == role) return AccountOutcome::Done;
        // The new role is known to differ here, so for an admin this is a demotion and no separate
        // test of the direction is needed. Sessions may stay open, as each request reads the role
        // afresh.
        if (isLastAdmin(*user)) return AccountOutcome::LastAdmin;
        before = user->role;
        user->role = role;
        if (!store_.updateUser(*user)) return AccountOutcome::NoSuchUser;
    }
    audit(actor, "user.role", std::string(name),
          std::string(roleName(before)) + " -> " + std::string(roleName(role)));
    return AccountOutcome::Done;
}

AccountOutcome Accounts::setDisabled(std::string_view actor, std::string_view name, bool disabled) {
    {
        MutexLock lock(changeMutex_);
        std::optional<UserRecord> user = store_.findUser(name);
        if (!user) return AccountOutcome::NoSuchUser;
        if (user->disabled == disabled) return AccountOutcome::Done;
        // Enabling cannot reduce the number of admins, so only disabling is checked.
        if (disabled && isLastAdmin(*user)) return AccountOutcome::LastAdmin;
        user->disabled = disabled;
        if (!store_.updateUser(*user)) return AccountOutcome::NoSuchUser;
        // openSession refuses a disabled user anyway; removing the sessions keeps them from coming
        // back to life if the account is enabled again.
        if (disabled) store_.removeSessionsOf(name);
    }
    audit(actor, disabled ? "user.disable" : "user.enable", std::string(name));
    return AccountOutcome::Done;
}

AccountOutcome Accounts::removeUser(std::string_view actor, std::string_view name) {
    {
        MutexLock lock(changeMutex_);
        const std::optional<UserRecord> user = store_.findUser(name);
        if (!user) return AccountOutcome::NoSuchUser;
        if (isLastAdmin(*user)) return AccountOutcome::LastAdmin;
        // A session finds its user by name, so one left behind would open as a later user given
        // the same name. Removing sessions first means that a failure between the two steps leaves
        // a user without sessions rather than the reverse.
        store_.removeSessionsOf(name);
        if (!store_.removeUser(name)) return AccountOutcome::NoSuchUser;
    }
    audit(actor, "user.remove", std::string(name));
    return AccountOutcome::Done;
}

// Copies the records field by field so that the password hash does not leave this class.
std::vector<UserInfo> Accounts::users() const {
    std::vector<UserInfo> shown;
    for (const UserRecord& user : store_.listUsers())
        shown.push_back(UserInfo{user.name, user.role, user.disabled, user.created});
    return shown;
}

bool Accounts::hasAdmin() const {
    const std::vector<UserRecord> all = store_.listUsers();
    return std::any_of(all.begin(), all.end(),
                       [](const UserRecord& user) { return user.role == Role::Admin && !user.disabled; });
}

NewToken Accounts::createToken(std::string_view actor, std::string_view name, Role role) {
    NewToken made;
    if (!validName(name)) {
        made.outcome = AccountOutcome::InvalidName;
        return made;
    }
    {
        MutexLock lock(changeMutex_);
        const std::vector<TokenRecord> all = store_.listTokens();
        // Names are unique among live tokens only, so the name of a revoked token can be used
        // again. The lock covers both this search and the insertion; otherwise two callers could
        // each find the name free.
        if (std::any_of(all.begin(), all.end(),
                        [&](const TokenRecord& token) { return token.name == name && !token.revoked; })) {
            made.outcome = AccountOutcome::NameTaken;
            return made;
        }
        for (int attempt = 0;; ++attempt) {
            IssuedSecret issued = SecretToken::issue(kTokenPrefix);
            const TokenRecord token{issued.id,          std::string(name), role,         issued.digest,
                                    std::string(actor), clock_.now(),      std::nullopt, std::nullopt};
            // The record takes the digest, and the text moves to the caller, so the token cannot
            // be shown again later. On a declined id the loop draws a whole new secret, and the
            // third failure, at attempt 2, throws.
            if (store_.addToken(token)) {
                made.text = std::move(issued.text);
                made.id = std::move(issued.id);
                break;
            }
            if (attempt + 1 == kIssueTries) throw std::runtime_error("the store takes no new token");
        }
    }
    audit(actor, "token.create", std::string(name), "role " + std::string(roleName(role)));
    return made;
}

AccountOutcome Accounts::revokeToken(std::string_view actor, std::string_view name) {
    {
        MutexLock lock(changeMutex_);
        const std::vector<TokenRecord> all = store_.listTokens();
        const auto live = std::find_if(all.begin(), all.end(), [&](const TokenRecord& token) {
            return token.name == name && !token.revoked;
        });
        if (live == all.end()) return AccountOutcome::NoSuchToken;
        // The record is kept with its revocation time instead of being deleted: tokens() still
        // lists it, and authorizeToken refuses it from then on.
        TokenRecord token = *live;
        token.revoked = clock_.now();
        if (!store_.updateToken(token)) return AccountOutcome::NoSuchToken;
    }
    audit(actor, "token.revoke", std::string(name));
    return AccountOutcome::Done;
}

std::vector<TokenInfo> Accounts::tokens() const {
    std::vector<TokenInfo> shown;
    for (const TokenRecord& token : store_.listTokens())
        shown.push_back(TokenInfo{token.id, token.name, token.role, token.createdBy, token.created,
                                  token.lastUsed, token.revoked});
    return shown;
}

// Counts the attempt with the throttle first, then verifies the password, upgrades an outdated
// hash, makes room among the user's sessions and stores a new one. The outcome starts as Refused,
// so each early return after the throttle gives the same answer whatever the cause.
SignIn Accounts::signIn(std::string_view givenName, SecretText password, std::string_view peer) {
    SignIn result;
    // Keeps one character more than a name may have. A 70-character name becomes 65 characters and
    // still fails validName, whereas cutting at 64 could turn it into somebody's valid name. It
    // also bounds the work spent on oversized input.
    const std::string name = lowercase(givenName.substr(0, kMaxNameLength + 1));
    const WallClock::TimePoint start = clock_.now();
    // admit records a failure in advance and succeeded takes it back, so parallel attempts cannot
    // all get in before the first one is counted. A throttled attempt ends here without the cost
    // of a hash.
    if (const std::chrono::seconds wait = throttle_.admit(name, peer, start); wait.count() > 0) {
        result.outcome = SignInOutcome::Throttled;
        result.retryAfter = wait;
        return result;
    }

    // Every path verifies one hash, so the time taken does not tell which names exist.
    std::optional<UserRecord> user = validName(name) ? store_.findUser(name) : std::nullopt;
    bool accepted = false;
    // An overlong password is cut to the limit only to spend comparable time; accepted stays false
    // whatever the shortened text is. A disabled account is likewise tested after its hash has
    // been verified, not before.
    if (password.size() > settings_.maxPasswordLength)
        hasher_.verifyNothing(SecretText::copyOf(password.view().substr(0, settings_.maxPasswordLength)));
    else if (user)
        accepted = hasher_.verify(user->passwordHash, password) && !user->disabled;
    else
        hasher_.verifyNothing(password);

    if (!accepted) {
        if (user) audit(name, "session.refused", name, "from " + std::string(peer));
        return result;
    }
    throttle_.succeeded(name, peer);

    // The hash can be renewed here because the plain password is at hand. If the renewal is not
    // stored, the sign-in goes on with the old hash.
    if (hasher_.needsRehash(user->passwordHash)) {
        std::string upgraded = hasher_.hash(password);
        bool stored = false;
        {
            MutexLock lock(changeMutex_);
            // Unless the password was changed meanwhile.
            std::optional<UserRecord> current = store_.findUser(name);
            if (current && current->passwordHash == user->passwordHash) {
                // Only the hash is replaced, in the record just read. Writing back the earlier
                // copy could undo a role change made while the password was being verified.
                current->passwordHash = std::move(upgraded);
                stored = store_.updateUser(*current);
            }
        }
        if (stored) audit(name, "user.rehash", name);
    }

    endOldestSessions(name);
    // The clock is read again because hashing took time since start; the session's idle time and
    // lifetime both count from this moment.
    const WallClock::TimePoint now = clock_.now();
    for (int attempt = 0;; ++attempt) {
        IssuedSecret issued = SecretToken::issue(kSessionPrefix);
        if (store_.addSession(SessionRecord{issued.id, name, issued.digest, std::string(peer), now, now})) {
            // The issued text is parsed back so that the CSRF token derives from the very secret
            // openSession will later take out of the cookie. Both then arrive at the same token,
            // and it need not be stored.
            const std::optional<PresentedSecret> parts =
                SecretToken::parse(kSessionPrefix, issued.text.view());
            result.csrfToken = SecretToken::derive(parts->secret.view(), kCsrfPurpose);
            // The cookie is given the full lifetime; the idle limit is enforced on the server, by
            // openSession and the purge.
            std::string cookie = SessionCookie::set(issued.text.view(), settings_.sessionLifetime);
            result.setCookie = SecretText(std::move(cookie));
            break;
        }
        if (attempt + 1 == kIssueTries) throw std::runtime_error("the store takes no new session");
    }
    result.outcome = SignInOutcome::SignedIn;
    result.user = name;
    result.role = user->role;
    audit(name, "session.signin", name, "from " + std::string(peer));
    return result;
}

// Runs before the new session is added, so it leaves one place free. With a limit of 16, a user
// with 15 sessions loses none, one with 16 loses 1 and one with 18 loses 3, least recently seen
// first. A limit of 0 means no limit.
void Accounts::endOldestSessions(const std::string& user) {
    if (settings_.sessionsPerUser == 0) return;
    std::vector<SessionRecord> sessions = store_.sessionsOf(user);
    if (sessions.size() < settings_.sessionsPerUser) return;
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionRecord& a, const SessionRecord& b) { return a.lastSeen < b.lastSeen; });
    const std::size_t excess = sessions.size() - settings_.sessionsPerUser + 1;
    for (std::size_t i = 0; i < excess; ++i) store_.removeSession(sessions[i].id);
}

// Turns a Cookie header into a live session with its user, or sets refusal to the reason. The
// reason is set ahead of each group of checks, so an early return already carries the right one.
// Ended sessions and those of missing or disabled users are removed on the way.
std::optional<Accounts::OpenSession> Accounts::openSession(std::string_view cookieHeader,
                                                           WallClock::TimePoint now, AuthRefusal& refusal) {
    refusal = AuthRefusal::NoCredentials;
    const std::optional<std::string_view> value = SessionCookie::find(cookieHeader);
    if (!value) return std::nullopt;
    refusal = AuthRefusal::BadCredentials;
    std::optional<PresentedSecret> presented = SecretToken::parse(kSessionPrefix, *value);
    if (!presented) return std::nullopt;
    std::optional<SessionRecord> session = store_.findSession(presented->id);
    // The secret is checked before expiry, so knowing a session's id alone neither reveals that it
    // has expired nor causes its removal.
    if (!session || !SecretToken::matches(session->digest, presented->secret.view())) return std::nullopt;
    // Reaching a limit exactly already ends the session: with the defaults, one last seen at
    // 10:00:00 is over at 10:30:00.
    if (now - session->lastSeen >= settings_.sessionIdle ||
        now - session->created >= settings_.sessionLifetime) {
        store_.removeSession(session->id);
        refusal = AuthRefusal::SessionExpired;
        return std::nullopt;
    }
    std::optional<UserRecord> user = store_.findUser(session->user);
    if (!user || user->disabled) {
        store_.removeSession(session->id);
        return std::nullopt;
    }
    refusal = AuthRefusal::None;
    return OpenSession{std::move(*session), std::move(*user), std::move(presented->secret)};
}

SignOut Accounts::signOut(std::string_view cookieHeader) {
    SignOut result;
    result.setCookie = SessionCookie::clear();
    AuthRefusal refusal;
    const std::optional<OpenSession> open = openSession(cookieHeader, clock_.now(), refusal);
    if (!open) return result;
    // False when another call removed the session in between; such a sign-out is not audited a
    // second time.
    result.signedOut = store_.removeSession(open->session.id);
    if (result.signedOut) audit(open->user.name, "session.signout", open->user.name);
    return result;
}

std::optional<SecretText> Accounts::csrfTokenFor(std::string_view cookieHeader) {
    AuthRefusal refusal;
    const std::optional<OpenSession> open = openSession(cookieHeader, clock_.now(), refusal);
    if (!open) return std::nullopt;
    return SecretToken::derive(open->secret.view(), kCsrfPurpose);
}

std::size_t Accounts::purgeExpiredSessions() {
    const WallClock::TimePoint now = clock_.now();
    // The limits become two points in time. With the defaults, at 18:00 they are 17:30 for the
    // last request and 06:00 for the sign-in.
    return store_.removeSessionsBefore(now - settings_.sessionIdle, now - settings_.sessionLifetime);
}

AuthDecision Accounts::authorize(const AuthRequest& request) {
    const WallClock::TimePoint now = clock_.now();
    // A bearer header decides alone: a wrong token is refused, not passed over for the cookie.
    if (!request.authorization.empty()) return authorizeToken(request, now);
    // Either sign of a change is enough: a GET route marked as changing state needs the CSRF
    // token, and so does a POST on a route that is not.
    return authorizeSession(request, request.changesState || !safeMethod(request.method), now);
}

// No CSRF token is asked for here, because a browser does not attach a bearer token to another
// site's request by itself as it does a cookie. An unknown id, a revoked token and a wrong secret
// give one and the same refusal.
AuthDecision Accounts::authorizeToken(const AuthRequest& request, WallClock::TimePoint now) {
    const std::optional<std::string_view> text = bearerToken(request.authorization);
    const std::optional<PresentedSecret> presented =
        text ? SecretToken::parse(kTokenPrefix, *text) : std::nullopt;
    if (!presented) return refused(AuthOutcome::Unauthenticated, AuthRefusal::BadCredentials);
    const std::optional<TokenRecord> token = store_.findToken(presented->id);
    if (!token || token->revoked || !SecretToken::matches(token->digest, presented->secret.view()))
        return refused(AuthOutcome::Unauthenticated, AuthRefusal::BadCredentials);
    // The use is recorded before the role is looked at, so a valid token that is refused for its
    // role still counts as used.
    if (!token->lastUsed || now - *token->lastUsed >= settings_.touchInterval)
        store_.touchToken(token->id, now);

    AuthDecision decision;
    decision.principal = "token:" + token->name;
    decision.role = token->role;
    decision.credential = CredentialKind::Token;
    const bool allowed = roleAllows(token->role, request.required);
    decision.outcome = allowed ? AuthOutcome::Allowed : AuthOutcome::Forbidden;
    decision.refusal = allowed ? AuthRefusal::None : AuthRefusal::RoleTooLow;
    return decision;
}

AuthDecision Accounts::authorizeSession(const AuthRequest& request, bool changes, WallClock::TimePoint now) {
    AuthRefusal refusal;
    const std::optional<OpenSession> open = openSession(request.cookie, now, refusal);
    if (!open) return refused(AuthOutcome::Unauthenticated, refusal);
    if (changes) {
        if (request.csrfToken.empty()) return refused(AuthOutcome::Forbidden, AuthRefusal::CsrfTokenMissing);
        // Derived afresh from the secret in the cookie, which another site can cause to be sent
        // but cannot read.
        const SecretText expected = SecretToken::derive(open->secret.view(), kCsrfPurpose);
        if (!SecretToken::equalInConstantTime(expected.view(), request.csrfToken))
            return refused(AuthOutcome::Forbidden, AuthRefusal::CsrfTokenWrong);
    }
    // Only a request the session's own page could have made keeps it alive.
    if (now - open->session.lastSeen >= settings_.touchInterval) store_.touchSession(open->session.id, now);

    AuthDecision decision;
    decision.principal = open->user.name;
    decision.role = open->user.role;
    decision.credential = CredentialKind::Session;
    const bool allowed = roleAllows(open->user.role, request.required);
    decision.outcome = allowed ? AuthOutcome::Allowed : AuthOutcome::Forbidden;
    decision.refusal = allowed ? AuthRefusal::None : AuthRefusal::RoleTooLow;
    return decision;
}

Authorizer Accounts::authorizer() {
    return [this](const AuthRequest& request) { return authorize(request); };
}

}  // namespace nimbrel::service
