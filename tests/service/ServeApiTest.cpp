// The service as `nimbrel serve` runs it, over TLS on 127.0.0.1 with its own store and certificate
// in a temporary data folder: the routes against their description, who may call them, and the
// inventory's answers.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/serve/OpenApiDocument.h"
#include "service/serve/ServiceMain.h"
#include "support/AuthHarness.h"
#include "support/TempDir.h"
#include "support/TlsTestClient.h"

namespace nimbrel::service {
namespace {

namespace http = boost::beast::http;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The fixture builds a service on a fresh data folder for each test, creates an admin, a viewer
// and a token for each role directly in the accounts, and then starts it. Tests talk to it through
// request(), which opens a new TLS connection per call, so only the service's state and the
// credentials a test passes on link one call to the next. A derived fixture records four devices
// straight into the inventory for the listing tests. The last test uses no fixture and only
// constructs services, to see which listen addresses they accept.
constexpr const char* kPassword = "correct horse battery";

// With anyPort set, the port in the listen address is not the one to connect to; clients ask the
// running service for port().
ServeOptions loopbackOptions(const std::filesystem::path& folder) {
    ServeOptions options;
    options.dataFolder = folder;
    options.listen = "127.0.0.1:8443";
    options.anyPort = true;
    options.auth = test::fastAuthSettings();
    return options;
}

// A text that does not parse is recorded as a failure but does not stop the test, so the caller
// goes on with whatever value was left.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << text;
    return value;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Every method the document describes for every path, as the router names them.
std::set<std::pair<std::string, std::string>> documentedRoutes() {
    std::set<std::pair<std::string, std::string>> routes;
    const Json::Value& paths = openApiDocument()["paths"];
    for (const auto& path : paths.getMemberNames()) {
        // Every key below a path is taken for a method name. Another kind of key there, such as
        // parameters shared by a path's methods, would turn up as a route the router does not
        // have.
        for (const auto& method : paths[path].getMemberNames()) routes.emplace(method, path);
    }
    return routes;
}

std::string lower(boost::beast::string_view text) {
    std::string out(text);
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The document's method names are the lowercase ones.
http::verb verbOf(std::string method) {
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The lookup is case-sensitive and gives verb::unknown for a name it does not know, hence the
    // uppercase step before it.
    return http::string_to_verb(method);
}

class ServeApiTest : public ::testing::Test {
  protected:
    // The accounts are filled before start(), so the first request already finds them. A failed
    // assertion here leaves SetUp early, and the test body is then not run.
    void SetUp() override {
        service_ = std::make_unique<ServiceMain>(loopbackOptions(folder_.path()));
        for (const auto& [name, role] :
             std::vector<std::pair<std::string, Role>>{{"ada", Role::Admin}, {"vera", Role::Viewer}}) {
            ASSERT_EQ(service_->accounts().addUser("test", name, role, SecretText::copyOf(kPassword)),
                      AccountOutcome::Done);
        }
        // The token's text is copied into a string because the view points into the temporary
        // result, which is gone after this statement.
        viewerToken_ =
            std::string(service_->accounts().createToken("test", "dashboard", Role::Viewer).text.view());
        adminToken_ = std::string(service_->accounts().createToken("test", "ops", Role::Admin).text.view());
        service_->start();
    }

    // Hands the client the service's own certificate, since that is what the server presents. A
    // failed connection is recorded, but the client is returned all the same.
    std::unique_ptr<test::TlsTestClient> connect() {
        auto client = std::make_unique<test::TlsTestClient>(
            service_->port(), test::TlsTestClient::Options{service_->identity().certificatePath().string()});
        EXPECT_TRUE(client->connected()) << client->error();
        return client;
    }
    test::TlsTestClient::Response request(http::verb method, const std::string& target, Headers headers = {},
                                          std::string body = {}) {
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return connect()->request(method, target, headers, std::move(body));
    }
    static Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    struct Browser {
        std::string cookie;
        std::string csrf;
    };
    // Gives back both halves a cookie session needs: the cookie to identify it, and the CSRF token
    // to send in a header with each change.
    Browser signIn(const std::string& user) {
        const auto reply = request(http::verb::post, "/api/v1/session", {}, jsonText([&] {
                                       Json::Value body;
                                       body["user"] = user;
                                       body["password"] = kPassword;
                                       return body;
                                   }()));
        EXPECT_EQ(reply.result_int(), 200u) << reply.body();
        const std::string setCookie(reply[http::field::set_cookie]);
        // Only the name=value part of Set-Cookie goes back in a Cookie header, so "a=b; Secure" is
        // cut to "a=b". Without a semicolon find() gives npos and the whole text is kept.
        return {setCookie.substr(0, setCookie.find(';')), parse(reply.body())["csrfToken"].asString()};
    }

    // Declared before the service so that it is destroyed after it: the service keeps its data in
    // this folder.
    test::TempDir folder_;
    std::unique_ptr<ServiceMain> service_;
    std::string viewerToken_;
    std::string adminToken_;
};

TEST_F(ServeApiTest, TheRouterAndTheDocumentNameTheSameRoutes) {
    std::set<std::pair<std::string, std::string>> routed;
    // The library's method names are uppercase and the document's are lowercase, so they are
    // brought to one form before comparing.
    for (const auto& route : service_->router().routes())
        routed.emplace(lower(http::to_string(route.method)), route.pattern);
    // Comparing whole sets catches both a route left out of the document and a described route
    // that is not served.
    EXPECT_EQ(routed, documentedRoutes());
    EXPECT_EQ(openApiDocument()["openapi"].asString().substr(0, 2), "3.");

    // The document served is the one the check read.
    const auto served = request(http::verb::get, "/api/v1/openapi.json", bearer(viewerToken_));
    ASSERT_EQ(served.result_int(), 200u);
    EXPECT_EQ(parse(served.body()), openApiDocument());
}

TEST_F(ServeApiTest, EveryDocumentedRouteButTheSignInNeedsCredentials) {
    for (const auto& [method, path] : documentedRoutes()) {
        std::string target = path;
        // A well-formed address stands in for the placeholder so the request matches the route.
        // This fixture records no devices, so the 401 expected below also shows that credentials
        // are checked before the device is looked up.
        if (const auto at = target.find("{mac}"); at != std::string::npos)
            target.replace(at, 5, "00:1A:2B:00:00:01");
        // A POST carries an empty JSON object, which lets the open sign-in route get as far as
        // naming its missing field.
        const auto reply = request(verbOf(method), target, {}, method == "post" ? "{}" : "");
        if (method == "post" && path == "/api/v1/session") {
            EXPECT_EQ(reply.result_int(), 400u) << "the sign-in is open, and names the missing field";
            EXPECT_EQ(parse(reply.body())["field"].asString(), "user");
            continue;
        }
        EXPECT_EQ(reply.result_int(), 401u) << method << ' ' << path;
    }
}

TEST_F(ServeApiTest, ChangesNeedTheRoleAndACookieSessionsCsrfToken) {
    const std::string body = R"({"name": "new-one", "role": "viewer"})";
    // Both sessions are live at once so that one's CSRF token can be tried with the other's
    // cookie.
    const Browser viewer = signIn("vera");
    const Browser admin = signIn("ada");
    struct Case {
        const char* name;
        Headers headers;
        unsigned status;
    };
    // The viewer's session comes with a valid CSRF token, so its 403 can only be due to the role.
    // The admin's refusals turn on the CSRF token alone: missing, then belonging to another
    // session, then right.
    const std::vector<Case> cases{
        {"viewer token", bearer(viewerToken_), 403},
        {"viewer session with its CSRF token",
         {{"Cookie", viewer.cookie}, {"X-CSRF-Token", viewer.csrf}},
         403},
        {"admin session without the CSRF token", {{"Cookie", admin.cookie}}, 403},
        {"admin session with another session's token",
         {{"Cookie", admin.cookie}, {"X-CSRF-Token", viewer.csrf}},
         403},
        {"admin session with its CSRF token", {{"Cookie", admin.cookie}, {"X-CSRF-Token", admin.csrf}}, 201},
    };
    for (const Case& c : cases) {
        const auto reply = request(http::verb::post, "/api/v1/tokens", c.headers, body);
        EXPECT_EQ(reply.result_int(), c.status) << c.name << ": " << reply.body();
    }
    // Only the allowed request made a token: a refused one changes nothing.
    std::size_t made = 0;
    for (const auto& token : service_->accounts().tokens()) made += token.name == "new-one" ? 1 : 0;
    EXPECT_EQ(made, 1u);
    // The audit trail is looked up by the new token's name, so a refused attempt recorded under
    // that name would make the count exceed one.
    store::AuditQuery byTarget;
    byTarget.target = "new-one";
    const auto trail = service_->audit().auditTrail(byTarget);
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].user, "ada");
    EXPECT_EQ(trail[0].action, "token.create");

    // A second live token of that name is refused.
    const auto second = request(http::verb::post, "/api/v1/tokens", bearer(adminToken_), body);
    EXPECT_EQ(second.result_int(), 409u);

    // Signing out is a change too; afterwards the cookie is worth nothing.
    EXPECT_EQ(request(http::verb::delete_, "/api/v1/session", {{"Cookie", admin.cookie}}).result_int(), 403u);
    // The refused sign-out before this must have left the session alive, or the same cookie could
    // not succeed now.
    EXPECT_EQ(request(http::verb::delete_, "/api/v1/session",
                      {{"Cookie", admin.cookie}, {"X-CSRF-Token", admin.csrf}})
                  .result_int(),
              204u);
    // The answer is 401 and not 403: the cookie no longer identifies anyone, so the role is not
    // even considered.
    EXPECT_EQ(request(http::verb::get, "/api/v1/devices", {{"Cookie", admin.cookie}}).result_int(), 401u);
}

TEST_F(ServeApiTest, ASignInWithTheWrongPasswordIsRefused) {
    const auto reply = request(http::verb::post, "/api/v1/session", {},
                               R"({"user": "ada", "password": "not the password"})");
    EXPECT_EQ(reply.result_int(), 401u);
    // The status alone would not show a session opened by mistake, so the reply must also carry no
    // cookie.
    EXPECT_TRUE(reply[http::field::set_cookie].empty());
}

// Adds devices whose names hold characters with a meaning in SQL: a quote, the LIKE wildcards %
// and _, and a statement end followed by a comment.
class ServeInventoryTest : public ServeApiTest {
  protected:
    void SetUp() override {
        // The base fixture comes first because it creates the service that the round is recorded
        // into.
        ServeApiTest::SetUp();
        store::WatchRound round;
        round.at = 1'700'000'000;
        const std::vector<std::pair<std::string, std::string>> devices{
            {"00:1A:2B:00:00:01", "lobby"},
            {"00:1A:2B:00:00:02", "x' OR '1'='1"},
            {"00:1A:2B:00:00:03", "100%_done"},
            {"00:1A:2B:00:00:04", "lab; DROP TABLE devices; --"},
        };
        int host = 10;
        for (const auto& [mac, name] : devices) {
            store::DeviceValues values;
            values.mac = mac;
            values.name = name;
            values.model = "ZR-100";
            values.firmware = "2.10";
            values.address = "198.18.0." + std::to_string(host--);
            round.seen.push_back(values);
            round.changes.push_back({mac, store::ChangeKind::Appeared, "", "", "", ""});
        }
        service_->inventory().recordRound(round);
    }

    // The query includes its leading question mark, or is empty for the plain list. The order of
    // the reply is kept, so callers can check sorting as well as content.
    std::vector<std::string> listedMacs(const std::string& query) {
        const auto reply = request(http::verb::get, "/api/v1/devices" + query, bearer(viewerToken_));
        EXPECT_EQ(reply.result_int(), 200u) << query << ": " << reply.body();
        std::vector<std::string> macs;
        const Json::Value page = parse(reply.body());
        for (const auto& device : page["devices"]) macs.push_back(device["mac"].asString());
        return macs;
    }
};

TEST_F(ServeInventoryTest, FiltersAreTakenLiterally) {
    struct Case {
        const char* query;
        std::vector<std::string> macs;
    };
    // The first filter decodes to x' OR '1'='1. Taken as SQL it could match every row; taken as
    // text it matches one name. In the same way %25 and _ would match all four devices as
    // wildcards, but only 100%_done contains those characters. LOBBY shows that case is ignored.
    const std::vector<Case> cases{
        {"?filter=x%27%20OR%20%271%27%3D%271", {"00:1A:2B:00:00:02"}},
        {"?filter=%27", {"00:1A:2B:00:00:02"}},
        {"?filter=%25", {"00:1A:2B:00:00:03"}},
        {"?filter=_", {"00:1A:2B:00:00:03"}},
        {"?filter=%3B%20DROP%20TABLE", {"00:1A:2B:00:00:04"}},
        {"?filter=LOBBY", {"00:1A:2B:00:00:01"}},
        {"?filter=nothing-has-this", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listedMacs(c.query), c.macs) << c.query;
    // Nothing was dropped on the way.
    EXPECT_EQ(listedMacs("").size(), 4u);
}

TEST_F(ServeInventoryTest, SortsAndPages) {
    EXPECT_EQ(listedMacs("?sort=address"),
              (std::vector<std::string>{"00:1A:2B:00:00:04", "00:1A:2B:00:00:03", "00:1A:2B:00:00:02",
                                        "00:1A:2B:00:00:01"}));
    // Descending order is 01, 02, 03, 04 by the last byte of the MAC; skipping one and taking two
    // leaves 02 and 03.
    EXPECT_EQ(listedMacs("?sort=address&order=desc&limit=2&offset=1"),
              (std::vector<std::string>{"00:1A:2B:00:00:02", "00:1A:2B:00:00:03"}));
    const auto page = parse(request(http::verb::get, "/api/v1/devices?limit=1", bearer(viewerToken_)).body());
    // The total counts all matching devices, not those on the page, so a client can tell how many
    // pages remain.
    EXPECT_EQ(page["total"].asUInt(), 4u);
    EXPECT_EQ(page["devices"].size(), 1u);
}

TEST_F(ServeInventoryTest, ABadParameterIsNamed) {
    // Unknown parameters are refused and not ignored, so a misspelt filter cannot pass for an
    // unfiltered list. The limits 0 and 1001 lie just outside what is accepted, and a bad path
    // segment is reported by its placeholder's name, mac.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/api/v1/devices?sort=password", "sort"}, {"/api/v1/devices?order=sideways", "order"},
        {"/api/v1/devices?limit=0", "limit"},      {"/api/v1/devices?limit=1001", "limit"},
        {"/api/v1/devices?limit=ten", "limit"},    {"/api/v1/devices?offset=-1", "offset"},
        {"/api/v1/devices?state=gone", "state"},   {"/api/v1/devices?colour=red", "colour"},
        {"/api/v1/devices/not-a-mac", "mac"},      {"/api/v1/devices/00:1A:2B:00:00:01?colour=red", "colour"},
    };
    for (const auto& [target, field] : cases) {
        const auto reply = request(http::verb::get, target, bearer(viewerToken_));
        EXPECT_EQ(reply.result_int(), 400u) << target;
        EXPECT_EQ(parse(reply.body())["field"].asString(), field) << target;
    }
}

TEST_F(ServeInventoryTest, OneDeviceByItsMac) {
    // The address is asked for in lowercase although it was recorded in uppercase, so the lookup
    // must not depend on case.
    const auto found = request(http::verb::get, "/api/v1/devices/00:1a:2b:00:00:03", bearer(viewerToken_));
    ASSERT_EQ(found.result_int(), 200u) << found.body();
    const Json::Value device = parse(found.body());
    EXPECT_EQ(device["name"].asString(), "100%_done");
    // The third device recorded, so its host number is 10 - 2 = 8.
    EXPECT_EQ(device["address"].asString(), "198.18.0.8");
    EXPECT_EQ(device["state"].asString(), "present");
    EXPECT_EQ(device["firstSeen"].asInt64(), 1'700'000'000);
    // A well-formed address that is not known gives 404, unlike a malformed one, which gives 400.
    EXPECT_EQ(
        request(http::verb::get, "/api/v1/devices/00:1A:2B:00:00:09", bearer(viewerToken_)).result_int(),
        404u);
    // The device exists, but not under this site, so the site narrows the lookup and the answer is
    // the same as for an unknown device.
    EXPECT_EQ(request(http::verb::get, "/api/v1/devices/00:1A:2B:00:00:03?site=other", bearer(viewerToken_))
                  .result_int(),
              404u);
}

TEST_F(ServeApiTest, ARecordedRoundReachesTheEventStream) {
    // The request is written by hand and read piece by piece, because an event stream has no end
    // that a whole-response read could wait for.
    auto stream = connect();
    ASSERT_TRUE(stream->send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             viewerToken_ + "\r\n\r\n"));
    std::string seen;
    // The answer's head first, so the subscription exists before the round is recorded.
    for (int reads = 0; reads < 20 && seen.find("\r\n\r\n") == std::string::npos; ++reads) {
        ASSERT_EQ(stream->readSome(seen), test::TlsTestClient::Read::Data) << seen;
    }
    ASSERT_NE(seen.find("200"), std::string::npos) << seen;
    store::WatchRound round;
    round.at = 1'700'000'100;
    store::DeviceValues values;
    values.mac = "00:1A:2B:00:00:07";
    values.address = "198.18.0.7";
    round.seen.push_back(values);
    round.changes.push_back({"00:1A:2B:00:00:07", store::ChangeKind::Appeared, "", "", "", ""});
    service_->inventory().recordRound(round);
    // An event may arrive in several pieces or after other data, so reading goes on until the
    // address shows up. The limit of 20 reads turns a stream that never brings it into a failure
    // instead of an endless loop.
    for (int reads = 0; reads < 20 && seen.find("00:1A:2B:00:00:07") == std::string::npos; ++reads) {
        ASSERT_EQ(stream->readSome(seen), test::TlsTestClient::Read::Data) << seen;
    }
    EXPECT_NE(seen.find("event: device.appeared"), std::string::npos) << seen;
    EXPECT_NE(seen.find("00:1A:2B:00:00:07"), std::string::npos) << seen;
}

TEST_F(ServeApiTest, MetricsNeedATokenAndCountTheRequests) {
    // Made only to be counted: its reply is ignored, and its path must then appear in the metrics
    // text.
    request(http::verb::get, "/api/v1/devices", bearer(viewerToken_));
    const auto metrics = request(http::verb::get, "/metrics", bearer(viewerToken_));
    ASSERT_EQ(metrics.result_int(), 200u);
    EXPECT_NE(metrics.body().find("/api/v1/devices"), std::string::npos) << metrics.body();
}

TEST(ServeListenTest, AnAddressBeyondLoopbackNeedsAnAdminFirst) {
    test::TempDir folder;
    ServeOptions options = loopbackOptions(folder.path());
    options.listen = "0.0.0.0:8443";
    try {
        // The check sits in the constructor, so the refusal comes before start() could open a
        // port.
        ServiceMain refused(options);
        FAIL() << "listening beyond loopback without an admin";
    } catch (const ServeError& error) {
        // The message has to name the option that creates the first account, so the operator
        // learns how to go on.
        EXPECT_NE(std::string(error.what()).find("--add-user"), std::string::npos) << error.what();
    }
    // A viewer is not enough.
    ASSERT_EQ(ServiceMain::addUser(options, "test", "vera", Role::Viewer, SecretText::copyOf(kPassword)),
              AccountOutcome::Done);
    EXPECT_THROW(ServiceMain{options}, ServeError);
    // addUser works on the data folder named in the options, without a running service, and the
    // ServiceMain constructed next from the same options finds the account there.
    ASSERT_EQ(ServiceMain::addUser(options, "test", "ada", Role::Admin, SecretText::copyOf(kPassword)),
              AccountOutcome::Done);
    // Opened, not started: nothing here listens beyond loopback.
    EXPECT_NO_THROW(ServiceMain{options});

    // The admin now exists, so this refusal is about the address itself: a host name is not
    // accepted in place of a numeric address.
    options.listen = "localhost:8443";
    EXPECT_THROW(ServiceMain{options}, ServeError);
}

}  // namespace
}  // namespace nimbrel::service
