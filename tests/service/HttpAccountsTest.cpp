// The HTTPS server with the service's accounts as its authorizer: tokens and browser sessions as
// a client sends them, over TLS, through the router to the routes.

#include <gtest/gtest.h>

#include <atomic>

#include "support/AuthHarness.h"
#include "support/HttpsTestBed.h"

namespace nimbrel::service {
namespace {

namespace http = boost::beast::http;

// Ten requests go through one running server, and each is checked twice: by the status the client
// gets, and by whether a changing handler really ran. The handlers count their runs in `changes`,
// the loop counts the 201 answers in `allowedChanges`, and the two must agree at the end.
TEST(HttpAccountsTest, RoutesAnswerAsTheAccountsDecide) {
    test::HttpsTestBed bed;
    test::AuthHarness auth;
    auth.addUser("olga", Role::Operator);
    // The token text is copied into a string at once, so it outlives whatever createToken
    // returned.
    const std::string viewerToken(auth.accounts.createToken("root", "dashboard", Role::Viewer).text.view());
    const std::string operatorToken(auth.accounts.createToken("root", "ci", Role::Operator).text.view());
    const auto browser = auth.signIn("olga");

    // Atomic because the handlers raise it on the server's threads while the test reads it on its
    // own.
    std::atomic<int> changes{0};
    // The principal is sent back as the body, so the client side can check that the authorizer's
    // answer reached the handler.
    bed.router.add(http::verb::get, "/api/v1/devices", RouteAccess::read(), [](const ApiRequest& request) {
        return HttpReply::json(http::status::ok, Json::Value(request.principal));
    });
    bed.router.add(http::verb::post, "/api/v1/jobs", RouteAccess::change(Role::Operator),
                   [&](const ApiRequest& request) {
                       ++changes;
                       return HttpReply::json(http::status::created, Json::Value(request.principal));
                   });
    // No case may get this far: the one delete comes with an operator token and the route asks for
    // Admin. A run would push `changes` past `allowedChanges`.
    bed.router.add(http::verb::delete_, "/api/v1/users/{name}", RouteAccess::change(Role::Admin),
                   [&](const ApiRequest&) {
                       ++changes;
                       return HttpReply::json(http::status::ok, Json::Value("gone"));
                   });
    bed.start({}, auth.accounts.authorizer());

    using Headers = std::vector<std::pair<std::string, std::string>>;
    const auto bearer = [](const std::string& token) {
        return Headers{{"Authorization", "Bearer " + token}};
    };
    struct Case {
        const char* name;
        http::verb method;
        const char* target;
        Headers headers;
        unsigned status;
    };
    // Missing or unknown credentials give 401, while a known caller who may not do this gives 403.
    // A session needs its CSRF token only for a change: the read passes with the cookie alone, the
    // post does not.
    const std::vector<Case> cases = {
        {"no credentials", http::verb::get, "/api/v1/devices", {}, 401},
        {"a token not issued", http::verb::get, "/api/v1/devices", bearer("nimbrel_not-a-token"), 401},
        {"viewer token reads", http::verb::get, "/api/v1/devices", bearer(viewerToken), 200},
        {"viewer token changes", http::verb::post, "/api/v1/jobs", bearer(viewerToken), 403},
        {"operator token runs a job", http::verb::post, "/api/v1/jobs", bearer(operatorToken), 201},
        {"operator token deletes a user", http::verb::delete_, "/api/v1/users/olga", bearer(operatorToken),
         403},
        {"session reads", http::verb::get, "/api/v1/devices", {{"Cookie", browser.cookie}}, 200},
        {"session change without CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {{"Cookie", browser.cookie}},
         403},
        {"session change with another CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {{"Cookie", browser.cookie}, {"X-CSRF-Token", "x" + browser.csrf}},
         403},
        {"session change with its CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {{"Cookie", browser.cookie}, {"X-CSRF-Token", browser.csrf}},
         201},
    };
    int allowedChanges = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so no answer can rest on what an earlier request left on
        // the connection.
        const auto client = bed.connect();
        ASSERT_TRUE(client->connected()) << client->error();
        const auto response = client->request(c.method, c.target, c.headers, "{}");
        EXPECT_EQ(response.result_int(), c.status) << response.body();
        if (c.status == 201) ++allowedChanges;
        if (c.status == 201 || c.status == 200) {
            // An empty principal would come back as the JSON string of two quotes.
            EXPECT_NE(response.body(), "\"\"") << "the route saw no principal";
        }
    }
    // A 403 alone does not prove that the handler was kept from running. Two cases expect 201, so
    // with all statuses right the count must be 2.
    EXPECT_EQ(changes.load(), allowedChanges);
}

}  // namespace
}  // namespace nimbrel::service
