#pragma once
// Accounts over an in-memory store, a recording audit and a clock the test moves, with the fast
// password limits; and what a browser or a script would send.

#include <stdexcept>
#include <string>

#include "service/auth/Accounts.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/MemoryAccountStore.h"
#include "tests/support/RecordingAuditSink.h"

namespace nimbrel::test {

inline service::AuthSettings fastAuthSettings() {
    service::AuthSettings settings;
    settings.passwordLimits = service::PasswordLimits::minimum();
    return settings;
}

struct AuthHarness {
    explicit AuthHarness(service::AuthSettings settings = fastAuthSettings())
        : accounts(store, audit, settings, clock) {}

    void addUser(const std::string& name, service::Role role, const std::string& password = "correct horse") {
        if (accounts.addUser("root", name, role, service::SecretText::copyOf(password)) !=
            service::AccountOutcome::Done)
            throw std::runtime_error("cannot add " + name);
    }

    /// A browser's view of a sign-in: the Cookie header it would send back and its CSRF token.
    struct Browser {
        std::string cookie;
        std::string csrf;
    };
    Browser signIn(const std::string& name, const std::string& password = "correct horse",
                   const std::string& peer = "198.18.0.10") {
        const service::SignIn result = accounts.signIn(name, service::SecretText::copyOf(password), peer);
        if (result.outcome != service::SignInOutcome::SignedIn)
            throw std::runtime_error("cannot sign in " + name);
        const std::string_view setCookie = result.setCookie.view();
        return Browser{std::string(setCookie.substr(0, setCookie.find(';'))),
                       std::string(result.csrfToken.view())};
    }

    service::AuthDecision request(const Browser& browser, std::string_view method, service::Role required,
                                  bool changesState, std::string_view csrf) {
        return accounts.authorize(
            {method, "/api/v1/devices", "", browser.cookie, csrf, "198.18.0.10", required, changesState});
    }
    service::AuthDecision bearer(std::string_view authorization, std::string_view method,
                                 service::Role required, bool changesState) {
        return accounts.authorize(
            {method, "/api/v1/jobs", authorization, "", "", "198.18.0.10", required, changesState});
    }

    MemoryAccountStore store;
    RecordingAuditSink audit;
    ManualWallClock clock;
    service::Accounts accounts;
};

}  // namespace nimbrel::test
