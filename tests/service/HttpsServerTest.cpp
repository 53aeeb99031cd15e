// The HTTPS server and its router over real TLS on the loopback address: routes and their
// parameters, every error answer, the authorizer, the security headers, the request limits and
// timeouts, the connection bound, TLS versions, and a clean stop.

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "service/http/EventHub.h"
#include "service/http/ListenAddress.h"
#include "service/http/MetricsRoute.h"
#include "support/HttpsTestBed.h"

namespace nimbrel::service {
namespace {

namespace http = boost::beast::http;
using test::TlsTestClient;

// Bad JSON records a test failure without throwing, so a loop over cases can go on and report the
// rest.
Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        ADD_FAILURE() << "not JSON: " << text;
    return value;
}

// An absent header reads as an empty string. For a repeated header this gives the first value
// only, which is why the cookie test walks the range itself.
std::string headerOf(const TlsTestClient::Response& response, std::string_view name) {
    const auto found = response.find(boost::beast::string_view(name.data(), name.size()));
    return found == response.end() ? std::string() : std::string(found->value());
}

// Each test gets its own server bed with the routes below already registered. A test that needs
// another route or other options adds them first and then calls bed.start(), so SetUp does not
// start the server.
class HttpsServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three ways in: a read-only token, an operator token, and a session whose changes also
        // need the CSRF token "csrf-1". None of them has the Admin role.
        bed.access.addToken("viewer-token", "vera", Role::Viewer);
        bed.access.addToken("operator-token", "otto", Role::Operator);
        bed.access.addSession("s1", "csrf-1", "olga", Role::Operator);
        auto& router = bed.router;
        // Echoes what the router handed over, so a test can see the decoded query value and the
        // principal the authorizer settled on. Without a filter in the query it answers "none".
        router.add(http::verb::get, "/api/v1/devices", RouteAccess::read(), [](const ApiRequest& request) {
            Json::Value value(Json::objectValue);
            value["filter"] = std::string(request.queryValue("filter").value_or("none"));
            value["principal"] = request.principal;
            return HttpReply::json(http::status::ok, value);
        });
        router.add(http::verb::get, "/api/v1/devices/{mac}", RouteAccess::read(),
                   [](const ApiRequest& request) {
                       Json::Value value(Json::objectValue);
                       value["mac"] = std::string(request.param("mac"));
                       return HttpReply::json(http::status::ok, value);
                   });
        // Registered after the {mac} pattern, which also fits this path. The tests expect this
        // route to win, so a literal segment beats a parameter whatever the order of registration.
        router.add(http::verb::get, "/api/v1/devices/export", RouteAccess::read(), [](const ApiRequest&) {
            Json::Value value(Json::objectValue);
            value["export"] = true;
            return HttpReply::json(http::status::ok, value);
        });
        router.add(http::verb::post, "/api/v1/jobs", RouteAccess::change(Role::Operator),
                   [this](const ApiRequest& request) {
                       Json::Value body;
                       // jsonBody either fills body and returns nothing, or returns the finished
                       // error reply, which the route passes on unchanged.
                       if (auto refused = request.jsonBody(body)) return *refused;
                       if (!body["kind"].isString())
                           return HttpReply::error(http::status::bad_request, "kind must be a text", "kind");
                       // Counted only after the checks have passed, so the counter tells accepted
                       // jobs from requests that merely reached the route.
                       ++jobsMade;
                       Json::Value value(Json::objectValue);
                       value["kind"] = body["kind"];
                       value["by"] = request.principal;
                       return HttpReply::json(http::status::created, value);
                   });
        // No credential of this fixture may call this route, so its counter has to stay at zero.
        router.add(http::verb::delete_, "/api/v1/users/{name}", RouteAccess::change(Role::Admin),
                   [this](const ApiRequest&) {
                       ++usersDeleted;
                       return HttpReply::json(http::status::ok, Json::Value(Json::objectValue));
                   });
        router.add(http::verb::post, "/api/v1/session", RouteAccess::open(), [](const ApiRequest&) {
            HttpReply reply = HttpReply::json(http::status::ok, Json::Value(Json::objectValue));
            // Headers are appended as a list and not set by name, so two of the same name can both
            // reach the client.
            reply.headers.emplace_back("Set-Cookie", "session=s1; HttpOnly; Secure; SameSite=Strict");
            reply.headers.emplace_back("Set-Cookie", "theme=dark; Secure");
            return reply;
        });
        // The return type is spelled out because the body only throws: it would otherwise be
        // deduced as void. The exception text is distinctive so that a leak into the answer can be
        // found.
        router.add(http::verb::get, "/api/v1/boom", RouteAccess::read(), [](const ApiRequest&) -> HttpReply {
            throw std::runtime_error("secret detail /etc/shadow");
        });
        router.add(http::verb::get, "/api/v1/events", RouteAccess::read(), [this](const ApiRequest& request) {
            // The event id sent by a reconnecting client goes to the hub along with the
            // subscription.
            return HttpReply::eventStream(hub.subscribe(request.lastEventId));
        });
    }

    test::HttpsTestBed bed;
    EventHub hub;
    // Atomic because routes run on the server's threads while the test reads the counters from its
    // own.
    std::atomic<int> jobsMade{0};
    std::atomic<int> usersDeleted{0};
};

struct Case {
    const char* name;
    http::verb method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status;
    const char* errorField;  // the field the error names; "" for none
};

// The headers the cases combine. A bearer token works alone, while the session cookie needs an
// X-CSRF-Token as well for a request that changes something.
const std::pair<std::string, std::string> kViewer{"Authorization", "Bearer viewer-token"};
const std::pair<std::string, std::string> kOperator{"Authorization", "Bearer operator-token"};
const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};
const std::pair<std::string, std::string> kSession{"Cookie", "session=s1"};

TEST_F(HttpsServerTest, AnswersEachRequestWithItsStatusAndSecurityHeaders) {
    // The table also fixes the order of the checks. An unknown path without credentials gives 404
    // and not 401, so routing comes before authorization. The role and CSRF cases send a valid
    // body, so their 403 cannot come from the body.
    const std::vector<Case> cases = {
        {"unknown route", http::verb::get, "/api/v1/nothing", {kViewer}, "", 404, ""},
        {"unknown route without credentials", http::verb::get, "/nothing", {}, "", 404, ""},
        {"wrong method", http::verb::put, "/api/v1/devices/aa", {kViewer}, "", 405, ""},
        {"no credentials", http::verb::get, "/api/v1/devices", {}, "", 401, ""},
        {"unknown token",
         http::verb::get,
         "/api/v1/devices",
         {{"Authorization", "Bearer nope"}},
         "",
         401,
         ""},
        {"viewer reads", http::verb::get, "/api/v1/devices?filter=a%20b", {kViewer}, "", 200, ""},
        {"viewer may not run a job",
         http::verb::post,
         "/api/v1/jobs",
         {kViewer, kJson},
         R"({"kind":"backup"})",
         403,
         ""},
        {"operator may not delete a user",
         http::verb::delete_,
         "/api/v1/users/vera",
         {kOperator},
         "",
         403,
         ""},
        {"body not JSON", http::verb::post, "/api/v1/jobs", {kOperator, kJson}, "{kind:", 400, "body"},
        {"body not an object", http::verb::post, "/api/v1/jobs", {kOperator, kJson}, "[1]", 400, "body"},
        {"field missing",
         http::verb::post,
         "/api/v1/jobs",
         {kOperator, kJson},
         R"({"devices":[]})",
         400,
         "kind"},
        {"not sent as JSON",
         http::verb::post,
         "/api/v1/jobs",
         {kOperator, {"Content-Type", "text/plain"}},
         R"({"kind":"backup"})",
         415,
         "Content-Type"},
        {"operator runs a job",
         http::verb::post,
         "/api/v1/jobs",
         {kOperator, kJson},
         R"({"kind":"backup"})",
         201,
         ""},
        {"session change without CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {kSession, kJson},
         R"({"kind":"backup"})",
         403,
         ""},
        {"session change with a wrong CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {kSession, kJson, {"X-CSRF-Token", "csrf-2"}},
         R"({"kind":"backup"})",
         403,
         ""},
        {"session change with its CSRF token",
         http::verb::post,
         "/api/v1/jobs",
         {kSession, kJson, {"X-CSRF-Token", "csrf-1"}},
         R"({"kind":"backup"})",
         201,
         ""},
        {"session read needs no CSRF token", http::verb::get, "/api/v1/devices", {kSession}, "", 200, ""},
        {"open route", http::verb::post, "/api/v1/session", {kJson}, "{}", 200, ""},
        {"encoded parameter", http::verb::get, "/api/v1/devices/aa%3Abb%2Fcc", {kViewer}, "", 200, ""},
        {"literal before parameter", http::verb::get, "/api/v1/devices/export", {kViewer}, "", 200, ""},
        {"bad escape in the path", http::verb::get, "/api/v1/devices/%zz", {kViewer}, "", 400, "path"},
        {"bad escape in the query",
         http::verb::get,
         "/api/v1/devices?filter=%g1",
         {kViewer},
         "",
         400,
         "query"},
        {"bad Last-Event-ID",
         http::verb::get,
         "/api/v1/events",
         {kViewer, {"Last-Event-ID", "7x"}},
         "",
         400,
         "Last-Event-ID"},
        {"route that throws", http::verb::get, "/api/v1/boom", {kViewer}, "", 500, ""},
    };
    bed.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so one that the server closes after an error cannot
        // disturb the next.
        const auto client = bed.connect();
        ASSERT_TRUE(client->connected()) << client->error();
        const auto response = client->request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(headerOf(response, "Content-Type"), "application/json");
        EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(headerOf(response, "Cache-Control"), "no-store");
        const std::string policy = headerOf(response, "Content-Security-Policy");
        // Scripts may come only from the server's own origin, and the policy must not reopen the
        // door to inline ones.
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
        // Error answers are JSON too, including those the server makes before any route runs.
        const Json::Value body = parseJson(response.body());
        if (c.status >= 400) {
            EXPECT_TRUE(body["error"].isString()) << response.body();
            // The default "" stands for an error that names no field, so a field that appears
            // unexpectedly fails the case as well.
            EXPECT_EQ(body.get("field", "").asString(), c.errorField) << response.body();
            // "shadow" occurs in the text thrown by the boom route: the 500 answer must not carry
            // the exception's message.
            EXPECT_EQ(response.body().find("shadow"), std::string::npos);
        }
        // HTTP requires a challenge with a 401, telling the client which scheme to use.
        if (c.status == 401) {
            EXPECT_EQ(headerOf(response, "WWW-Authenticate"), "Bearer realm=\"nimbrel\"");
        }
        if (c.status == 405) {
            // The path of the 405 case matches the {mac} pattern, which is registered for GET
            // alone.
            EXPECT_EQ(headerOf(response, "Allow"), "GET");
        }
    }
    // Only the two accepted jobs ran; the refused requests changed nothing.
    EXPECT_EQ(jobsMade.load(), 2);
    EXPECT_EQ(usersDeleted.load(), 0);
}

TEST_F(HttpsServerTest, RoutesSeeDecodedParametersQueryAndPrincipal) {
    bed.start();
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected()) << client->error();
    // One kept-alive connection for all three.
    auto response = client->request(http::verb::get, "/api/v1/devices/aa%3Abb%2Fcc", {kViewer});
    // The escaped slash did not split the path, so the whole address arrives as one parameter.
    EXPECT_EQ(parseJson(response.body())["mac"].asString(), "aa:bb/cc");
    response = client->request(http::verb::get, "/api/v1/devices/export", {kViewer});
    EXPECT_TRUE(parseJson(response.body())["export"].asBool());
    // The '+' becomes a space and %26 an ampersand that does not end the value, giving "a b&c".
    // The leading x=1 shows that the lookup goes by name and not by position.
    response = client->request(http::verb::get, "/api/v1/devices?x=1&filter=a+b%26c", {kViewer});
    const Json::Value body = parseJson(response.body());
    EXPECT_EQ(body["filter"].asString(), "a b&c");
    EXPECT_EQ(body["principal"].asString(), "vera");
    // A route's headers all arrive, a repeated one each time.
    response = client->request(http::verb::post, "/api/v1/session", {kJson}, "{}");
    // Takes all headers of that name, in the order they were sent. A plain lookup would show only
    // the first cookie.
    const auto cookies = response.equal_range(http::field::set_cookie);
    ASSERT_EQ(std::distance(cookies.first, cookies.second), 2);
    EXPECT_EQ(cookies.first->value(), "session=s1; HttpOnly; Secure; SameSite=Strict");
    EXPECT_EQ(std::next(cookies.first)->value(), "theme=dark; Secure");
}

TEST_F(HttpsServerTest, AuthorizerIsAskedWithTheCredentialsRoleAndPeer) {
    bed.start();
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected()) << client->error();
    // Cookie, CSRF token and Authorization header are sent together, to show that each reaches the
    // authorizer in its own field. The query is there to show that it is left out of the path.
    client->request(http::verb::post, "/api/v1/jobs?dry=1",
                    {kSession, kJson, {"X-CSRF-Token", "csrf-1"}, {"Authorization", "Basic eA=="}},
                    R"({"kind":"reboot"})");
    client->request(http::verb::post, "/api/v1/session", {kJson}, "{}");
    const auto asked = bed.access.asked();
    ASSERT_EQ(asked.size(), 1u);  // the open route asks nothing
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].path, "/api/v1/jobs");
    EXPECT_EQ(asked[0].cookie, "session=s1");
    EXPECT_EQ(asked[0].csrfToken, "csrf-1");
    // Passed on as received, even though the scheme is not Bearer: judging it is the authorizer's
    // part.
    EXPECT_EQ(asked[0].authorization, "Basic eA==");
    EXPECT_EQ(asked[0].peer, "127.0.0.1");
    // Both this role and the changesState flag come from the route's RouteAccess::change, not from
    // the request.
    EXPECT_EQ(asked[0].required, Role::Operator);
    EXPECT_TRUE(asked[0].changesState);
}

TEST_F(HttpsServerTest, RefusesOversizedAndMalformedRequests) {
    HttpsServerOptions options;
    // Small limits keep the test data short: the declared 2000000 bytes and the 0x800 (2048) byte
    // chunk both exceed 1024, and the 4096 bytes of padding exceed 2048.
    options.bodyLimit = 1024;
    options.headerLimit = 2048;
    bed.start(options);
    // The shared head is left open, without the blank line that ends a header, so each case can
    // add its own framing.
    const std::string post =
        "POST /api/v1/jobs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer operator-token\r\n"
        "Content-Type: application/json\r\n";
    struct Oversized {
        const char* name;
        std::string bytes;
        unsigned status;
    };
    const std::vector<Oversized> cases = {
        // Refused from the header alone, before any of the body is sent.
        {"declared length", post + "Content-Length: 2000000\r\n\r\n", 413},
        {"chunked body",
         post + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(0x800, 'x') + "\r\n0\r\n\r\n", 413},
        {"header", "GET /api/v1/devices HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4096, 'p') + "\r\n\r\n",
         431},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        // Framings that two parsers could read differently are refused, not guessed at.
        {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"two lengths", post + "Content-Length: 2\r\nContent-Length: 20\r\n\r\n{}", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto client = bed.connect();
        ASSERT_TRUE(client->connected()) << client->error();
        // Written as raw bytes, because these requests are deliberately malformed or incomplete.
        ASSERT_TRUE(client->send(c.bytes));
        const auto response = client->readResponse();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_TRUE(parseJson(response.body())["error"].isString());
        if (c.status == 413) {
            EXPECT_EQ(parseJson(response.body())["field"].asString(), "body");
        }
        EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        // The server has to close after such a refusal. What remains unread on the connection
        // could otherwise be taken for the start of another request.
        EXPECT_TRUE(client->waitForClose());
    }
    // The operator token in these requests is valid, so only the limits and framing checks kept
    // the job route from running.
    EXPECT_EQ(jobsMade.load(), 0);
}

TEST_F(HttpsServerTest, AnswersContinueBeforeTheBodyIsSent) {
    bed.start();
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected());
    const std::string body = R"({"kind":"locate"})";
    // Only the header goes out. The body is held back until the server asks for it, so a server
    // that ignored Expect would leave both sides waiting.
    ASSERT_TRUE(
        client->send("POST /api/v1/jobs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer operator-token\r\n"
                     "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
    std::string interim;
    // A read may return part of the answer, so the loop gathers data up to the blank line. A close
    // or any other outcome ends the test at once.
    while (interim.find("\r\n\r\n") == std::string::npos)
        ASSERT_EQ(client->readSome(interim), TlsTestClient::Read::Data);
    EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
    ASSERT_TRUE(client->send(body));
    // The interim answer has already been consumed, so the next response on the connection is the
    // final one.
    EXPECT_EQ(client->readResponse().result_int(), 201);
}

TEST_F(HttpsServerTest, CutsClientsThatAreTooSlow) {
    HttpsServerOptions options;
    // Each limit is exercised by a block of its own below: a connection that never starts TLS, one
    // that goes idle after it, and a header that takes too long.
    options.handshakeTimeout = std::chrono::milliseconds(300);
    options.idleTimeout = std::chrono::milliseconds(300);
    options.headerTimeout = std::chrono::milliseconds(400);
    bed.start(options);

    {
        SCOPED_TRACE("a header trickled line by line, steadily, for longer than the header may take");
        const auto client = bed.connect();
        ASSERT_TRUE(client->connected());
        // A failed send means the server has already closed. The flag remembers that, so nothing
        // more is sent.
        bool cut = !client->send("GET /api/v1/devices HTTP/1.1\r\nHost: x\r\n");
        // Each line comes well within any per-read timeout; the whole header never does.
        for (int line = 0; line < 30 && !cut; ++line) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cut = !client->send("X-Line-" + std::to_string(line) + ": 1\r\n");
        }
        // Completes the request if sending still works. A server without a limit on the whole
        // header would then answer 200, and the check below would catch it.
        if (!cut) cut = !client->send("Authorization: Bearer viewer-token\r\n\r\n");
        std::string answer;
        // The outcome of the read does not matter here, only that it brought no bytes.
        if (!cut) client->readSome(answer);
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << "the trickled request was answered";
        EXPECT_TRUE(answer.empty()) << answer;
    }
    {
        SCOPED_TRACE("a connection that sends nothing after its handshake");
        const auto client = bed.connect();
        ASSERT_TRUE(client->connected());
        EXPECT_TRUE(client->waitForClose());
    }
    {
        SCOPED_TRACE("a TCP connection that never starts its handshake");
        // A plain socket, because the TLS client would begin the handshake on its own.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(bed.server->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // If the server never closes, recv gives up after 10 seconds with -1 and the test fails
        // instead of hanging.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        // Zero is an orderly close by the peer. A timeout or a reset would give -1.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the server did not close the connection";
        ::close(fd);
    }
}

TEST_F(HttpsServerTest, CutsAClientThatDoesNotTakeItsAnswer) {
    // 32 << 20 is 33554432 bytes, so the server's write has to stall once the buffers on both
    // sides are full.
    const std::size_t size = 32u << 20;  // far more than the sockets' buffers hold
    bed.router.add(http::verb::get, "/api/v1/big", RouteAccess::read(), [&](const ApiRequest&) {
        return HttpReply::text(http::status::ok, std::string(size, 'b'), "text/plain");
    });
    HttpsServerOptions options;
    options.writeTimeout = std::chrono::milliseconds(300);
    bed.start(options);
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(
        client->send("GET /api/v1/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n\r\n"));
    // Not reading, for longer than the server gives a write.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string got;
    TlsTestClient::Read read;
    // Drains what was already on its way when the server gave up. The loop ends at the first
    // result that is not data, and that result is judged below.
    while ((read = client->readSome(got)) == TlsTestClient::Read::Data) {
    }
    EXPECT_EQ(read, TlsTestClient::Read::Closed);
    // Fewer bytes than the body has, even with the header counted in: the answer was cut and not
    // merely delivered late.
    EXPECT_LT(got.size(), size);
}

TEST_F(HttpsServerTest, SpeaksOnlyTls12AndNewer) {
    bed.start();
    struct Version {
        int max;
        bool accepted;
    };
    // OpenSSL takes a maximum version of 0 as no maximum, so the last entry lets the client
    // negotiate the newest version both sides support.
    for (const auto& [max, accepted] : {Version{TLS1_VERSION, false}, Version{TLS1_1_VERSION, false},
                                        Version{TLS1_2_VERSION, true}, Version{0, true}}) {
        SCOPED_TRACE(max);
        TlsTestClient::Options options;
        options.maxVersion = max;
        const auto client = bed.connect(options);
        // A failed connection is the expected result for the old versions, so this is no ASSERT,
        // and the request is made only where the handshake should succeed.
        EXPECT_EQ(client->connected(), accepted) << client->error();
        if (accepted) {
            EXPECT_EQ(client->request(http::verb::get, "/api/v1/devices", {kViewer}).result_int(), 200u);
        }
    }
    // Plain HTTP gets no HTTP answer: the bytes are not a TLS handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(bed.server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string plain = "GET /api/v1/devices HTTP/1.1\r\nHost: x\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE could
    // end the whole test program.
    ASSERT_EQ(::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL), static_cast<ssize_t>(plain.size()));
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char chunk[512];
    // Reads until the server closes, or until the 10 second limit makes recv return -1. Some bytes
    // may arrive, such as a TLS alert, so the check looks only for HTTP text.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_EQ(got.find("HTTP/"), std::string::npos) << got;
    ::close(fd);
}

TEST_F(HttpsServerTest, RefusesConnectionsBeyondTheBound) {
    HttpsServerOptions options;
    options.maxConnections = 2;
    bed.start(options);
    // Both clients stay in scope to the end of the test, so their two places remain taken while
    // the third one tries.
    const auto first = bed.connect();
    const auto second = bed.connect();
    ASSERT_TRUE(first->connected());
    ASSERT_TRUE(second->connected());
    const auto third = bed.connect();
    // The refusal shows as a handshake that does not complete, since the client never gets as far
    // as sending a request.
    EXPECT_FALSE(third->connected());
    // The two admitted ones still work.
    EXPECT_EQ(first->request(http::verb::get, "/api/v1/devices", {kViewer}).result_int(), 200u);
    EXPECT_EQ(second->request(http::verb::get, "/api/v1/devices", {kViewer}).result_int(), 200u);
    // The newline is part of the text searched for, so a count such as 10 would not pass for 1.
    EXPECT_NE(bed.metrics.render().find("nimbrel_http_refused_connections_total 1\n"), std::string::npos);
}

TEST_F(HttpsServerTest, StopAnswersTheRequestInFlightAndClosesTheRest) {
    std::mutex gateLock;
    std::condition_variable gateChanged;
    // The two flags form a gate. "entered" tells the test that the route is running, and
    // "released" lets the route return. Both are read and written under gateLock.
    bool entered = false;
    bool released = false;
    bed.router.add(http::verb::get, "/api/v1/slow", RouteAccess::read(), [&](const ApiRequest&) {
        std::unique_lock hold(gateLock);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(hold, [&] { return released; });
        return HttpReply::json(http::status::ok, Json::Value("done"));
    });
    bed.start();
    // One connection for each state a stop can meet: open without a request, holding an event
    // stream, and waiting for a route.
    const auto idle = bed.connect();
    const auto streaming = bed.connect();
    const auto busy = bed.connect();
    ASSERT_TRUE(idle->connected() && streaming->connected() && busy->connected());
    ASSERT_TRUE(streaming->send(
        "GET /api/v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n\r\n"));
    std::string streamed;
    // The stream's header must have arrived before the stop. Otherwise the connection might still
    // count as idle, and the streaming case would go untested.
    while (streamed.find("\r\n\r\n") == std::string::npos)
        ASSERT_EQ(streaming->readSome(streamed), TlsTestClient::Read::Data);
    ASSERT_TRUE(
        busy->send("GET /api/v1/slow HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n\r\n"));
    {
        std::unique_lock hold(gateLock);
        // Without this wait the stop could come before the slow request reached its route, and
        // there would be nothing in flight. The limit keeps a request that never arrives from
        // blocking the test.
        ASSERT_TRUE(gateChanged.wait_for(hold, std::chrono::seconds(10), [&] { return entered; }));
    }

    // stop() blocks until the work is done, so it runs on another thread while this one watches
    // the connections. The grace of 20 seconds is long enough that it should not run out here.
    auto stopped = std::async(std::launch::async, [&] { bed.server->stop(std::chrono::seconds(20)); });
    // Stopping closes the idle and the streaming connection while the slow request still runs.
    EXPECT_TRUE(idle->waitForClose());
    // "released" is still false at this point, so neither close can be a result of the slow
    // request finishing.
    EXPECT_TRUE(streaming->waitForClose());
    {
        std::lock_guard hold(gateLock);
        // Set under the lock, so the route cannot check the flag, miss the change and then sleep
        // through the notification.
        released = true;
    }
    gateChanged.notify_all();
    const auto response = busy->readResponse();
    EXPECT_EQ(response.result_int(), 200u);
    // The body is a JSON text, so the quotes are part of it.
    EXPECT_EQ(response.body(), "\"done\"");
    // The answer itself tells the client not to send another request on this connection.
    EXPECT_FALSE(response.keep_alive());
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(bed.server->connectionCount(), 0u);
}

TEST_F(HttpsServerTest, StopCutsARouteThatOutlastsTheGrace) {
    std::promise<void> release;
    // The route waits on this future until the promise is fulfilled. It is shared because waiting
    // on a shared future does not use it up.
    auto released = release.get_future().share();
    bed.router.add(http::verb::get, "/api/v1/stuck", RouteAccess::read(), [&](const ApiRequest&) {
        released.wait();
        return HttpReply::json(http::status::ok, Json::Value("late"));
    });
    bed.start();
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(
        client->send("GET /api/v1/stuck HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n\r\n"));
    // The authorizer is asked just before the route runs, so seeing the path there shows that the
    // request has been read and is no longer merely on its way.
    ASSERT_TRUE(bed.access.waitForPath("/api/v1/stuck", 1, std::chrono::seconds(10)));
    auto stopped = std::async(std::launch::async, [&] { bed.server->stop(std::chrono::milliseconds(200)); });
    // Past the grace the client is cut though its route still runs; the stop waits for the route.
    EXPECT_TRUE(client->waitForClose());
    // A zero wait only asks for the state: timeout means stop() has not returned. The async launch
    // policy matters, as a deferred call would report a third state.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Lets the route return, after which stop() can finish. Its answer has nowhere to go, since
    // the client is already cut.
    release.set_value();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(HttpsServerTest, StopCutsARequestStillArrivingAfterTheGrace) {
    bed.start();
    const auto client = bed.connect();
    ASSERT_TRUE(client->connected());
    // A body promised and never finished: the request is in flight until its body timeout. The
    // interim answer shows the server has read the header and waits for the body.
    ASSERT_TRUE(client->send(
        "POST /api/v1/jobs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer operator-token\r\n"
        "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n"));
    std::string interim;
    while (interim.find("\r\n\r\n") == std::string::npos)
        ASSERT_EQ(client->readSome(interim), TlsTestClient::Read::Data);
    // 7 of the promised 100 bytes, so the server goes on waiting for the body when the stop
    // begins.
    ASSERT_TRUE(client->send("{\"kind\""));
    auto stopped = std::async(std::launch::async, [&] { bed.server->stop(std::chrono::milliseconds(200)); });
    EXPECT_TRUE(client->waitForClose());
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The unfinished request must not leave its connection behind in the count once stop() has
    // returned.
    EXPECT_EQ(bed.server->connectionCount(), 0u);
    // The route is not called with a partial body.
    EXPECT_EQ(jobsMade.load(), 0);
}

TEST_F(HttpsServerTest, CountsRequestsByRouteAndStatus) {
    // Added before the start like any other route. It reads the same metrics object that the
    // server counts into.
    addMetricsRoute(bed.router, bed.metrics);
    bed.start();
    const auto client = bed.connect();
    // Two different addresses on purpose: both must count under the one pattern
    // "/api/v1/devices/{mac}", giving 2 and not two series of 1.
    client->request(http::verb::get, "/api/v1/devices/aa", {kViewer});
    client->request(http::verb::get, "/api/v1/devices/bb", {kViewer});
    // Paths without a route share the label "unmatched", so clients asking for random paths cannot
    // make the number of series grow.
    client->request(http::verb::get, "/api/v1/nothing/here", {kViewer});
    // Sent without credentials. The refusal is still counted under the route's pattern, because
    // the route was found before the authorizer said no.
    client->request(http::verb::get, "/api/v1/devices");
    const auto response = client->request(http::verb::get, "/metrics", {kViewer});
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = response.body();
    EXPECT_NE(
        text.find(
            "nimbrel_http_requests_total{method=\"GET\",route=\"/api/v1/devices/{mac}\",code=\"200\"} 2\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("nimbrel_http_requests_total{method=\"GET\",route=\"unmatched\",code=\"404\"} 1\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("nimbrel_http_requests_total{method=\"GET\",route=\"/api/v1/devices\",code=\"401\"} 1\n"),
        std::string::npos);
    EXPECT_NE(text.find("nimbrel_http_request_duration_seconds_count{route=\"/api/v1/devices/{mac}\"} 2\n"),
              std::string::npos);
    // The client making this very request is the one open connection, kept alive through all five
    // requests.
    EXPECT_NE(text.find("nimbrel_http_open_connections 1\n"), std::string::npos);
}

TEST(ListenAddressTest, ReadsAddressAndPortOrSaysWhyNot) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        std::uint16_t port;
        bool loopback;
    };
    // Ports run from 1 to 65535, so 0 and 65536 are refused. All of 127.x.x.x counts as loopback,
    // not just 127.0.0.1. IPv6 needs brackets, since in "::1:8443" the port cannot be told from
    // the address, and IPv4 may not have them. Host names are refused, not looked up.
    for (const auto& c : std::vector<Case>{{"127.0.0.1:8443", "127.0.0.1", 8443, true},
                                           {"0.0.0.0:443", "0.0.0.0", 443, false},
                                           {"198.18.0.1:1", "198.18.0.1", 1, false},
                                           {"127.9.9.9:65535", "127.9.9.9", 65535, true},
                                           {"[::1]:8443", "::1", 8443, true},
                                           {"[fd00::5]:8443", "fd00::5", 8443, false},
                                           {"127.0.0.1", nullptr, 0, false},
                                           {"127.0.0.1:", nullptr, 0, false},
                                           {"127.0.0.1:0", nullptr, 0, false},
                                           {"127.0.0.1:65536", nullptr, 0, false},
                                           {"127.0.0.1:84x3", nullptr, 0, false},
                                           {"localhost:8443", nullptr, 0, false},
                                           {"::1:8443", nullptr, 0, false},
                                           {"[127.0.0.1]:8443", nullptr, 0, false}}) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseListenAddress(c.text, &error);
        // An ASSERT, because the lines below depend on it: either the error text or the parsed
        // value is read, according to the result.
        ASSERT_EQ(parsed.has_value(), c.address != nullptr) << error;
        if (!parsed) {
            // The message has to quote the text as given, so that an administrator can find it in
            // the settings.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(parsed->address, c.address);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->isLoopback(), c.loopback);
    }
}

TEST_F(HttpsServerTest, SaysWhyItCannotListen) {
    bed.start();
    HttpsServerOptions options;
    // Taken from the running server, so the port is certain to be in use.
    options.port = bed.server->port();  // taken
    // Constructing the server does not listen yet. The failure belongs to start(), which is why
    // only that call is inside the try block.
    HttpsServer second(options, bed.identity, bed.router);
    try {
        second.start();
        ADD_FAILURE() << "listened on a port in use";
    } catch (const std::runtime_error& error) {
        // The message must name both address and port, so the reader knows which listener failed.
        EXPECT_NE(
            std::string(error.what()).find("cannot listen on 127.0.0.1:" + std::to_string(options.port)),
            std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace nimbrel::service
