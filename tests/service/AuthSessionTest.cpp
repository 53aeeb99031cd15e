/*
 * Follows a browser session from sign-in to its end: the cookie and CSRF token it hands out, the
 * requests they allow, and the ways a session stops. The harness signs in and returns the cookie
 * with its CSRF token, and requests then present both. Expiry is tested by moving the harness
 * clock, so no test waits. Where a session should be gone, the tests ask with its old cookie, look
 * in the store, or do both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/auth/SessionCookie.h"
#include "tests/support/AuthHarness.h"

namespace nimbrel::service {
namespace {

using namespace std::chrono_literals;
using test::AuthHarness;

TEST(AuthSessionTest, SignInGivesAStrictCookieAndStoresOnlyADigest) {
    AuthHarness harness;
    harness.addUser("alice", Role::Operator);
    // The account is "alice" but the sign-in says "Alice": sign-in folds the case, although a
    // capital is refused when an account is created.
    const SignIn result =
        harness.accounts.signIn("Alice", SecretText::copyOf("correct horse"), "198.18.0.10");
    ASSERT_EQ(result.outcome, SignInOutcome::SignedIn);
    EXPECT_EQ(result.user, "alice");
    EXPECT_EQ(result.role, Role::Operator);

    const std::string cookie(result.setCookie.view());
    EXPECT_TRUE(cookie.starts_with("__Host-nimbrel_session=nbs_")) << cookie;
    // Cuts out what lies between the first '=' and the first ';', which is the cookie's value
    // without its name and attributes.
    const std::string value = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    // 43200 seconds are the session's 12 hours. Browsers accept a __Host- cookie only with Secure,
    // with Path=/ and without a Domain, so losing one of these attributes would make sign-in fail
    // silently in the browser.
    EXPECT_EQ(cookie.substr(cookie.find(';')), "; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=43200");
    EXPECT_EQ(result.csrfToken.size(), 43u);

    const std::string stored = harness.store.everythingStored();
    EXPECT_EQ(stored.find(value), std::string::npos);
    // The part after the last '_' is looked for by itself as well, since a store that split the
    // value would pass the check on the whole.
    EXPECT_EQ(stored.find(value.substr(value.rfind('_') + 1)), std::string::npos);
    EXPECT_EQ(stored.find(result.csrfToken.view()), std::string::npos);
    ASSERT_EQ(harness.store.allSessions().size(), 1u);
    EXPECT_EQ(harness.store.allSessions()[0].peer, "198.18.0.10");

    EXPECT_EQ(harness.audit.events().back(),
              (AuditEvent{harness.clock.now(), "alice", "session.signin", "alice", "from 198.18.0.10"}));
}

TEST(AuthSessionTest, UnknownUserWrongPasswordAndDisabledAccountGetOneAnswer) {
    AuthHarness harness;
    harness.addUser("alice", Role::Admin);
    harness.addUser("bob", Role::Viewer);
    ASSERT_EQ(harness.accounts.setDisabled("alice", "bob", true), AccountOutcome::Done);
    // Each attempt fails for a different reason: no such account, a wrong password, a disabled
    // account, a name that breaks the rules, and a password far over the length that accounts
    // accept. The caller must not be able to tell them apart, or sign-in would reveal which
    // accounts exist.
    const std::pair<std::string, std::string> attempts[] = {
        {"mallory", "correct horse"},                                // no such user
        {"alice", "wrong horse"},         {"bob", "correct horse"},  // right password, disabled
        {"Not A Name!", "correct horse"}, {"alice", std::string(5000, 'x')},
    };
    int address = 1;
    for (const auto& [name, password] : attempts) {
        // From a fresh address each, so the throttle stays out of it.
        const SignIn result = harness.accounts.signIn(name, SecretText::copyOf(password),
                                                      "198.18.1." + std::to_string(address++));
        EXPECT_EQ(result.outcome, SignInOutcome::Refused) << name;
        EXPECT_TRUE(result.setCookie.empty());
        EXPECT_TRUE(result.csrfToken.empty());
        EXPECT_TRUE(result.user.empty());
    }
    EXPECT_TRUE(harness.store.allSessions().empty());
}

TEST(AuthSessionTest, CsrfTokenGuardsEveryChangeOfACookieSession) {
    AuthHarness harness;
    harness.addUser("alice", Role::Admin);
    harness.addUser("bob", Role::Admin);
    const AuthHarness::Browser alice = harness.signIn("alice");
    const AuthHarness::Browser bob = harness.signIn("bob");
    struct Case {
        std::string_view method;
        bool changesState;
        std::string csrf;
        AuthOutcome outcome;
        AuthRefusal refusal;
    };
    // Every case is sent with alice's cookie. Bob's token is genuine but belongs to another
    // session, and the 42-character one is alice's own without its last character, so neither a
    // valid token of someone else nor a matching start is enough.
    const Case cases[] = {
        {"GET", false, "", AuthOutcome::Allowed, AuthRefusal::None},
        {"HEAD", false, "", AuthOutcome::Allowed, AuthRefusal::None},
        {"POST", true, "", AuthOutcome::Forbidden, AuthRefusal::CsrfTokenMissing},
        {"POST", true, "nonsense", AuthOutcome::Forbidden, AuthRefusal::CsrfTokenWrong},
        {"POST", true, bob.csrf, AuthOutcome::Forbidden, AuthRefusal::CsrfTokenWrong},
        {"POST", true, alice.csrf.substr(0, 42), AuthOutcome::Forbidden, AuthRefusal::CsrfTokenWrong},
        {"POST", true, alice.csrf, AuthOutcome::Allowed, AuthRefusal::None},
        {"DELETE", true, alice.csrf, AuthOutcome::Allowed, AuthRefusal::None},
        // A route that says it changes nothing under a method that does is taken as a change.
        {"DELETE", false, "", AuthOutcome::Forbidden, AuthRefusal::CsrfTokenMissing},
        {"GET", true, "", AuthOutcome::Forbidden, AuthRefusal::CsrfTokenMissing},
    };
    for (const Case& c : cases) {
        // Alice is an admin and Admin is the role asked for, so a Forbidden here can only come
        // from the CSRF check.
        const AuthDecision decision = harness.request(alice, c.method, Role::Admin, c.changesState, c.csrf);
        EXPECT_EQ(decision.outcome, c.outcome) << c.method << " " << c.csrf;
        EXPECT_EQ(decision.refusal, c.refusal) << c.method << " " << c.csrf;
        if (decision.allowed()) {
            EXPECT_EQ(decision.principal, "alice");
            EXPECT_EQ(decision.credential, CredentialKind::Session);
        }
    }
    // A page loaded again gets the same token back from its cookie.
    const std::optional<SecretText> again = harness.accounts.csrfTokenFor(alice.cookie);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->view(), alice.csrf);

    // A bearer token's changes need none.
    const std::string token(harness.accounts.createToken("alice", "ci", Role::Admin).text.view());
    // A browser attaches cookies by itself but not a bearer token, so another site cannot make it
    // send one, and there is nothing for a CSRF token to guard.
    EXPECT_TRUE(harness.bearer("Bearer " + token, "POST", Role::Admin, true).allowed());
}

TEST(AuthSessionTest, SessionEndsWhenIdleAndAtItsLifetime) {
    AuthHarness harness;  // 30 minutes idle, 12 hours in all
    harness.addUser("alice", Role::Viewer);
    const AuthHarness::Browser idle = harness.signIn("alice");
    const AuthHarness::Browser busy = harness.signIn("alice");
    const auto read = [&](const AuthHarness::Browser& browser) {
        return harness.request(browser, "GET", Role::Viewer, false, "");
    };

    // Both sessions are now 29 minutes old, and only the busy one is used, which starts its idle
    // time again.
    harness.clock.advance(29min);
    EXPECT_TRUE(read(busy).allowed());
    // The idle session reaches exactly 30 minutes here, and that already counts as expired.
    harness.clock.advance(1min);
    const AuthDecision expired = read(idle);
    EXPECT_EQ(expired.outcome, AuthOutcome::Unauthenticated);
    EXPECT_EQ(expired.refusal, AuthRefusal::SessionExpired);
    EXPECT_EQ(harness.store.allSessions().size(), 1u) << "the expired session is removed";

    // Used every 20 minutes, the other one lasts until 12 hours after sign-in, not a moment more.
    for (int step = 0; step < 12 * 3 - 2; ++step) {
        harness.clock.advance(20min);
        ASSERT_TRUE(read(busy).allowed()) << step;
    }
    harness.clock.advance(9min);  // 11 h 59 min after sign-in
    EXPECT_TRUE(read(busy).allowed());
    harness.clock.advance(1min);
    // The session was used a minute ago, so only the 12-hour lifetime can have ended it.
    EXPECT_EQ(read(busy).refusal, AuthRefusal::SessionExpired);
    EXPECT_TRUE(harness.store.allSessions().empty());
}

TEST(AuthSessionTest, ExpiredSessionsArePurged) {
    AuthHarness harness;
    harness.addUser("alice", Role::Viewer);
    harness.signIn("alice");
    harness.clock.advance(20min);
    const AuthHarness::Browser later = harness.signIn("alice");
    harness.clock.advance(15min);
    // The first session has been idle for 35 minutes and the later one for 15, so with a limit of
    // 30 only one goes. The call returns how many it removed.
    EXPECT_EQ(harness.accounts.purgeExpiredSessions(), 1u);
    EXPECT_TRUE(harness.request(later, "GET", Role::Viewer, false, "").allowed());
}

TEST(AuthSessionTest, SignOutPasswordChangeAndDisablingEndSessions) {
    AuthHarness harness;
    harness.addUser("alice", Role::Admin);
    harness.addUser("bob", Role::Operator);
    const auto live = [&](const AuthHarness::Browser& browser) {
        return harness.request(browser, "GET", Role::Viewer, false, "").allowed();
    };

    const AuthHarness::Browser first = harness.signIn("alice");
    const AuthHarness::Browser second = harness.signIn("alice");
    const SignOut out = harness.accounts.signOut(first.cookie);
    EXPECT_TRUE(out.signedOut);
    // An empty value with Max-Age=0 makes the browser drop its cookie. The attributes match those
    // set at sign-in, because a __Host- cookie without them would be ignored and the old one would
    // stay.
    EXPECT_EQ(out.setCookie, "__Host-nimbrel_session=; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=0");
    EXPECT_FALSE(live(first));
    EXPECT_TRUE(live(second));
    // The cookie no longer leads to a session, so a repeated sign-out reports that there was
    // nothing to end.
    EXPECT_FALSE(harness.accounts.signOut(first.cookie).signedOut);
    EXPECT_EQ(harness.audit.events().back(),
              (AuditEvent{harness.clock.now(), "alice", "session.signout", "alice", ""}));

    const AuthHarness::Browser bob = harness.signIn("bob");
    ASSERT_EQ(harness.accounts.setPassword("bob", "bob", SecretText::copyOf("a new password")),
              AccountOutcome::Done);
    // Bob changed the password himself, and still the session he did it from ends. Alice's
    // session, checked next, must not be touched.
    EXPECT_FALSE(live(bob));
    EXPECT_TRUE(live(second));
    const AuthHarness::Browser bobAgain = harness.signIn("bob", "a new password");
    ASSERT_EQ(harness.accounts.setDisabled("alice", "bob", true), AccountOutcome::Done);
    EXPECT_FALSE(live(bobAgain));
}

TEST(AuthSessionTest, OldestSessionsOfAUserGiveWay) {
    AuthSettings settings = test::fastAuthSettings();
    settings.sessionsPerUser = 3;
    AuthHarness harness(settings);
    harness.addUser("alice", Role::Viewer);
    std::vector<AuthHarness::Browser> browsers;
    for (int i = 0; i < 4; ++i) {
        browsers.push_back(harness.signIn("alice"));
        // The minute between sign-ins gives the sessions different ages, so it is clear which is
        // the oldest. Four minutes in all stay well below the idle limit, so a session that is
        // gone was pushed out and did not expire.
        harness.clock.advance(1min);
    }
    EXPECT_EQ(harness.store.sessionsOf("alice").size(), 3u);
    // With room for three, the fourth sign-in succeeds and the first session is dropped; the
    // second and the newest still work.
    EXPECT_FALSE(harness.request(browsers[0], "GET", Role::Viewer, false, "").allowed());
    EXPECT_TRUE(harness.request(browsers[1], "GET", Role::Viewer, false, "").allowed());
    EXPECT_TRUE(harness.request(browsers[3], "GET", Role::Viewer, false, "").allowed());
}

TEST(AuthSessionTest, ThreadsSignInAndAskAtOnce) {
    AuthHarness harness;
    harness.addUser("alice", Role::Operator);
    harness.addUser("bob", Role::Operator);
    std::atomic<int> allowed = 0;
    {
        // The vector's jthreads join when this block ends, so the counter and the store are read
        // below only after all the work is done.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                const std::string peer = "198.18.2." + std::to_string(t + 1);
                for (int i = 0; i < 20; ++i) {
                    const AuthHarness::Browser browser = harness.signIn("alice", "correct horse", peer);
                    if (harness.request(browser, "POST", Role::Operator, true, browser.csrf).allowed())
                        ++allowed;
                    // The failed sign-ins mix another kind of work into the race. They come from
                    // the same address as alice's, whose sign-ins have to go on succeeding for the
                    // count to come out right.
                    harness.accounts.signIn("bob", SecretText::copyOf("wrong horse"), peer);
                    harness.accounts.signOut(browser.cookie);
                }
            });
    }
    // 4 threads with 20 rounds each make 80. Every session was signed out in the round that made
    // it, so one left over would mean that a sign-out was lost or ended the wrong session.
    EXPECT_EQ(allowed, 80);
    EXPECT_TRUE(harness.store.sessionsOf("alice").empty());
}

TEST(AuthSessionTest, CookieHeaderIsReadAmongOthers) {
    struct Case {
        std::string_view header;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {"__Host-nimbrel_session=abc", "abc"},
        {"theme=dark; __Host-nimbrel_session=abc; lang=en", "abc"},
        {"theme=dark;__Host-nimbrel_session=\"abc\"", "abc"},
        {"nimbrel_session=abc", std::nullopt},
        {"x__Host-nimbrel_session=abc", std::nullopt},
        {"__Host-nimbrel_session=first; __Host-nimbrel_session=second", "first"},
        {"", std::nullopt},
        {";;;", std::nullopt},
    };
    // The name must match as a whole, so neither a missing prefix nor an extra leading letter is
    // accepted. Quotes around the value are taken off, and of two cookies with the same name the
    // first counts.
    for (const Case& c : cases) EXPECT_EQ(SessionCookie::find(c.header), c.value) << c.header;

    AuthHarness harness;
    harness.addUser("alice", Role::Viewer);
    const AuthHarness::Browser browser = harness.signIn("alice");
    // Puts the real cookie between two others, as a browser with more cookies for the site would
    // send it, to show that requests go through the same search.
    const AuthHarness::Browser decorated{"theme=dark; " + browser.cookie + "; lang=en", browser.csrf};
    EXPECT_TRUE(harness.request(decorated, "GET", Role::Viewer, false, "").allowed());
    std::string altered = browser.cookie;
    // Picks a letter that surely differs from the last one, so the altered cookie is well formed
    // but matches no session.
    altered.back() = altered.back() == 'x' ? 'y' : 'x';
    for (const std::string& forged :
         {std::string("__Host-nimbrel_session=nbs_garbage"), altered, std::string("theme=dark")}) {
        const AuthDecision decision = harness.request({forged, ""}, "GET", Role::Viewer, false, "");
        EXPECT_EQ(decision.outcome, AuthOutcome::Unauthenticated) << forged;
    }
    // With no cookie at all the refusal is NoCredentials, which tells a visitor who is not signed
    // in from one with a bad cookie.
    EXPECT_EQ(harness.request({"", ""}, "GET", Role::Viewer, false, "").refusal, AuthRefusal::NoCredentials);
}

}  // namespace
}  // namespace nimbrel::service
