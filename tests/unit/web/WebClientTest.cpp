// The web conversation against a scripted server: request rules, the login ladder, the session
// check, the job statuses of import and download, and the upload's bytes written out by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/HttpClient.h"
#include "engine/web/WebJobs.h"
#include "support/EditIdentity.h"
#include "support/ScriptedTransport.h"
#include "support/TempDir.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

// The two hashes below are worked out from this very text, so a new nonce needs new hashes too.
// Its 16 characters are accepted, while a nonce of 9 is refused in
// EarlyFailuresHaveTheirOwnStatus.
constexpr const char* kNonce = "0123456789abcdef";
// MD5 of "zelt" + nonce, and of "zelt" + nonce + "admin", worked out beforehand.
constexpr const char* kPlainHash = "c6e3bef48072925787a26870078f47cb";
constexpr const char* kUserHash = "f676e5ddbe76891ac46633c9cf89f140";
// 29 hyphens, the tick 1234 and "000".
constexpr const char* kBoundary = "-----------------------------1234000";

// Builds a device without any discovery. The flags decide which login steps and queries it gets.
// An empty password stands for the default device password, the one kPlainHash and kUserHash were
// made with, so tests that compare with those hashes must leave it empty.
std::unique_ptr<ZrnDevice> makeDevice(std::uint16_t flags, const std::string& user = "admin",
                                      const std::string& password = "") {
    auto device = std::make_unique<ZrnDevice>(Settings{});
    editIdentity(*device, [&](DeviceIdentity& id) {
        id.ipAddress = "198.18.0.20";
        id.macText = "00:1A:2B:00:00:20";
        id.deviceMac = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x20};
        id.capabilityFlags = flags;
    });
    device->setLogin(user, password);
    return device;
}

// Without a question mark find gives npos, and substr then takes the whole path.
std::string pathOf(const SeenRequest& seen) {
    return seen.request.path.substr(0, seen.request.path.find('?'));
}

// Names are compared letter for letter and the first match wins. The text "(none)" keeps a header
// that was not sent apart from one sent empty.
std::string headerOf(const SeenRequest& seen, const std::string& name) {
    for (const auto& [key, value] : seen.request.headers) {
        if (key == name) return value;
    }
    return "(none)";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

/// Web services over a scripted server, with a fixed tick and no pause before a repeated download.
struct Scripted {
    explicit Scripted(ScriptedTransport::Handler handler) {
        auto owned = std::make_unique<ScriptedTransport>(std::move(handler));
        // The plain pointer is taken before ownership moves into the web services. It is valid
        // only as long as web lives, which here is as long as this object.
        transport = owned.get();
        web = std::make_unique<WebServices>(Settings{}, std::move(owned));
        // The fixed tick makes requests predictable: 1234 turns up as rndnum=1234 in paths, as
        // time=1234000 in the nonce request and at the end of the upload boundary.
        web->tick = [] { return 1234u; };
        // With the usual pause the download test that is told RUNNING twice would wait in real
        // time.
        web->preparingPause = 0ms;
    }
    ScriptedTransport* transport = nullptr;
    std::unique_ptr<WebServices> web;
};

// --- Requests --------------------------------------------------------------------------------

TEST(WebRequestTest, HeadersFollowThePathAndTheVerb) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, "ok"}; });
    auto device = makeDevice(0);
    HttpClient client(device.get(), *s.web);
    ASSERT_TRUE(client.sendRequest("GET", "198.18.0.20", "/home.asp?rndnum=1", "").wait());
    ASSERT_TRUE(client.sendRequest("POST", "198.18.0.20", "/forms/webSetBasicTime", "Year=2024").wait());
    // Two requests are needed to index below, hence the ASSERT on the count.
    const auto seen = s.transport->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].request.agent, "NIMBRELSEARCH.26");
    EXPECT_EQ(headerOf(seen[0], "Referer"), "https://198.18.0.20/Login.asp");
    EXPECT_EQ(headerOf(seen[0], "Accept"), "*/*");
    // A GET without a body carries no content type at all, as opposed to an empty one.
    EXPECT_EQ(headerOf(seen[0], "Content-Type"), "(none)");
    EXPECT_EQ(seen[0].request.connectTimeoutSeconds, 60);
    EXPECT_EQ(seen[0].request.receiveTimeoutSeconds, 60);
    // The Referer follows the form: a post to webSetBasicTime names the page that form sits on,
    // where other paths such as the home page name the login page.
    EXPECT_EQ(headerOf(seen[1], "Referer"), "https://198.18.0.20/time_set.asp");
    EXPECT_EQ(headerOf(seen[1], "Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    EXPECT_EQ(headerOf(seen[1], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[1].body, "Year=2024");
}

TEST(WebRequestTest, AnEmptyAnswerFailsEvenWithStatus200) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, ""}; });
    auto device = makeDevice(0);
    HttpClient client(device.get(), *s.web);
    EXPECT_FALSE(client.sendRequest("GET", "198.18.0.20", "/home.asp", "").wait());
    // The status still reads 200 after the failure, so a caller has to go by the result of the
    // request and not by the status alone.
    EXPECT_EQ(client.statusCode, 200);
    EXPECT_EQ(client.errorText, "Http receive empty data. ,error code: 0");
}

TEST(WebRequestTest, SessionCheckCountsA200OrARedirectToTheLoginPage) {
    struct Case {
        int status;
        const char* location;
        const char* body;
        bool live;
    };
    // A redirect counts as live only if it leads to the login page, given as a bare path or as a
    // full address with a query. The redirect rows carry a body, so that the location alone
    // decides; the last row shows that an empty answer fails even with 200.
    const Case cases[] = {
        {200, "", "page", true},
        {302, "/Login.asp", "moved", true},
        {302, "https://198.18.0.20/Login.asp?expired=1", "moved", true},
        {302, "/home.asp", "moved", false},
        {500, "", "error", false},
        {200, "", "", false},  // no answer body
    };
    for (const Case& c : cases) {
        Scripted s([&](const SeenRequest&) { return ScriptedAnswer{c.status, c.body, c.location}; });
        auto device = makeDevice(0);
        HttpClient client(device.get(), *s.web);
        EXPECT_EQ(client.checkSession().wait(), c.live) << c.status << " " << c.location;
        // The check asks for the logout page, with the tick as a number that differs from call to
        // call in real use.
        EXPECT_EQ(s.transport->seen().front().request.path, "/Logout.asp?rndnum=1234");
    }
}

TEST(WebRequestTest, PasswordChangeRedirectFetchesTheHomePageOnceOnly) {
    // This device sends every home page request to the password change, the nested one too.
    Scripted s([](const SeenRequest&) {
        return ScriptedAnswer{302, "change it", "/Login_password_modified.asp?checkvalue=1"};
    });
    auto device = makeDevice(0);
    HttpClient client(device.get(), *s.web);
    // The nested request is redirected as well, and the call still succeeds: the redirect to the
    // password change is followed up once and then accepted, or this server would keep the client
    // going round for good.
    EXPECT_TRUE(client.openHomePage().wait());
    std::vector<std::string> paths;
    for (const SeenRequest& seen : s.transport->seen()) paths.push_back(seen.request.path);
    // Only the first request carries the tick. The nested one asks for the bare path, which is how
    // the two can be told apart here.
    EXPECT_EQ(paths, (std::vector<std::string>{"/home.asp?rndnum=1234", "/home.asp"}));
}

TEST(WebRequestTest, QueryTextIsPercentEncoded) {
    EXPECT_EQ(percentEncode("admin"), "admin");
    // These are the characters that would change the meaning of a query: a raw & or = would start
    // a new field, and # would end the query.
    EXPECT_EQ(percentEncode("op er&x=1/#"), "op%20er%26x%3D1%2F%23");
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, kNonce}; });
    auto device = makeDevice(0, "op er&x");
    // The user name goes into the query of the nonce request, so its space and & must arrive
    // encoded, or the device would read the user as "op er" and x as a field of its own.
    HttpClient client(device.get(), *s.web);
    ASSERT_TRUE(client.requestNonce().wait());
    EXPECT_EQ(s.transport->seen().front().request.path, "/webNonce?user=op%20er%26x&time=1234000");
}

// --- Login -----------------------------------------------------------------------------------

/// A device's login pages: a fixed nonce, the hashes it takes, and whether its session check
/// sends the client elsewhere.
struct LoginServer {
    // These switches say which of the two hashes opens a session. With both off, nothing the
    // client sends is taken.
    bool takesPlain = true;
    bool takesUser = true;
    bool sessionCheckElsewhere = false;
    std::string shortNonce;  // non-empty: the nonce sent instead
    // Set by /checkCookie and kept between requests. Once it is true, pages open without any
    // cookie, which is what the login by request relies on.
    bool serverSession = false;

    // Looks at the hash alone. The name of the cookie or query field is not checked here, so tests
    // that care about the name compare the request itself.
    bool accepted(const std::string& hash) const {
        return (takesPlain && hash == kPlainHash) || (takesUser && hash == kUserHash);
    }
    ScriptedAnswer operator()(const SeenRequest& seen) {
        const std::string path = pathOf(seen);
        if (path == "/webNonce") return {200, shortNonce.empty() ? kNonce : shortNonce};
        if (path == "/checkCookie") {
            // Takes the second query field: from "user=admin&Password508=HASH" the first cut
            // leaves "Password508=HASH" and the next line leaves "HASH". It relies on the user
            // coming first.
            const std::string query = seen.request.path.substr(seen.request.path.find('&') + 1);
            serverSession = accepted(query.substr(query.find('=') + 1));
            return {200, "OK"};
        }
        const std::string cookie = seen.request.cookie;
        // Without a cookie find gives npos, and adding 1 wraps to 0, so the empty text is compared
        // and matches neither hash.
        const bool in = serverSession || accepted(cookie.substr(cookie.find('=') + 1));
        if (path == "/home.asp")
            return in ? ScriptedAnswer{200, "home"} : ScriptedAnswer{302, "", "/Login.asp"};
        if (path == "/Logout.asp") {
            // This comes before the look at the session, so the check fails even for a client that
            // is logged in. The answer has a body, so it is the target of the redirect that
            // counts.
            if (sessionCheckElsewhere) return {302, "moved", "/elsewhere.asp"};
            return in ? ScriptedAnswer{200, "logout"} : ScriptedAnswer{302, "", "/Login.asp"};
        }
        return {404, "not found"};
    }
};

// The cookies sent with the home page requests show the path through the login: one entry means
// that the first hash settled it, two that the user hash was tried as well. Bit 0x4 makes a
// difference only after the session check. A refused home page leads to the second try with or
// without it.
TEST(WebLoginTest, LadderByCapabilityBits) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        bool takesPlain;
        bool takesUser;
        bool sessionCheckElsewhere;
        std::vector<std::string> homeCookies;  // the Cookie header of each home page request
        JobStatus status;                      // None: logged in
    };
    const std::string plain = std::string("Password508=") + kPlainHash;
    const std::string user = std::string("Password508=") + kUserHash;
    const Case cases[] = {
        {"plain hash taken", 0, true, false, false, {plain}, JobStatus::None},
        {"user hash after a refused home page", 0, false, true, false, {plain, user}, JobStatus::None},
        {"bit 0x4, user hash after a refused home page",
         0x4,
         false,
         true,
         false,
         {plain, user},
         JobStatus::None},
        {"bit 0x4, no second try after the session check",
         0x4,
         true,
         true,
         true,
         {plain},
         JobStatus::DoLoginFailed},
        {"second try after the session check without 0x4",
         0,
         true,
         true,
         true,
         {plain, user},
         JobStatus::DoLoginFailed},
        {"ciphered cookie name",
         0x10,
         true,
         false,
         false,
         {std::string("ssionID1=") + kPlainHash},
         JobStatus::None},
        {"nothing taken", 0, false, false, false, {plain, user}, JobStatus::DoLoginFailed},
    };
    for (const Case& c : cases) {
        // A new server for each row, as a session left over from the row before would let the next
        // client in.
        LoginServer server;
        server.takesPlain = c.takesPlain;
        server.takesUser = c.takesUser;
        server.sessionCheckElsewhere = c.sessionCheckElsewhere;
        // The server is captured by reference because answering can change its session flag.
        Scripted s([&](const SeenRequest& seen) { return server(seen); });
        auto device = makeDevice(c.flags);  // no password: the default device password
        JobStatusCell status;
        const bool ok = httpLogin(*device, status, *s.web, {}).wait();
        // A login that works leaves the status at None and not at Success: it is a step of a job,
        // and the job sets its own end.
        EXPECT_EQ(ok, c.status == JobStatus::None) << c.name;
        EXPECT_EQ(status.get(), c.status) << c.name;
        // The nonce and session check requests are left out, so the list holds the tries at the
        // home page and nothing else.
        std::vector<std::string> homeCookies;
        for (const SeenRequest& seen : s.transport->seen()) {
            if (pathOf(seen) == "/home.asp") homeCookies.push_back(seen.request.cookie);
        }
        EXPECT_EQ(homeCookies, c.homeCookies) << c.name;
    }
}

// Bit 0x800 moves the hash from the cookie into the query of /checkCookie. From then on the server
// remembers the session, and no request may carry a cookie.
TEST(WebLoginTest, LoginByRequestKeepsNoCookieAndHandsTheHashInTheQuery) {
    struct Case {
        std::uint16_t flags;
        std::string checkCookie;
    };
    // 0x810 is 0x800 with 0x10 added: the login still goes by request, but the field has the other
    // name, as the cookie does for 0x10 alone.
    for (const Case& c : {Case{0x800, std::string("/checkCookie?user=admin&Password508=") + kPlainHash},
                          Case{0x810, std::string("/checkCookie?user=admin&ssionID1=") + kPlainHash}}) {
        LoginServer server;
        Scripted s([&](const SeenRequest& seen) { return server(seen); });
        auto device = makeDevice(c.flags);
        JobStatusCell status;
        EXPECT_TRUE(httpLogin(*device, status, *s.web, {}).wait()) << c.flags;
        const auto seen = s.transport->seen();
        // The nonce has to come first, since the hash is made from it, so the hash is looked for
        // in the second request.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[1].request.path, c.checkCookie);
        for (const SeenRequest& q : seen) EXPECT_EQ(q.request.cookie, "") << q.request.path;
    }
}

TEST(WebLoginTest, EarlyFailuresHaveTheirOwnStatus) {
    struct Case {
        const char* name;
        std::function<ScriptedAnswer(const SeenRequest&)> server;
        JobStatus status;
        std::size_t requests;
    };
    // The two failures are kept apart: no answer at all is SecurityNumberFailed, while an answer
    // too short to be a nonce is ReceiveFailed. Both end the login after a single request.
    const Case cases[] = {
        {"nonce unreachable", [](const SeenRequest&) { return ScriptedAnswer::none(); },
         JobStatus::SecurityNumberFailed, 1},
        {"nonce of 9 characters",
         [](const SeenRequest&) {
             return ScriptedAnswer{200, "123456789"};
         },
         JobStatus::ReceiveFailed, 1},
    };
    for (const Case& c : cases) {
        Scripted s(c.server);
        auto device = makeDevice(0);
        JobStatusCell status;
        EXPECT_FALSE(httpLogin(*device, status, *s.web, {}).wait()) << c.name;
        EXPECT_EQ(status.get(), c.status) << c.name;
        EXPECT_EQ(s.transport->seen().size(), c.requests) << c.name;
        // A login that failed this early must leave no cookie behind that a later request would
        // send along.
        EXPECT_EQ(s.web->cookies.header("https://198.18.0.20"), "") << c.name;
    }
}

TEST(WebLoginTest, TheDevicePasswordAndUserGoIntoTheHashes) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, kNonce}; });
    auto device = makeDevice(0, "op", "s3cret");
    HttpClient client(device.get(), *s.web);
    ASSERT_TRUE(client.requestNonce().wait());
    // The hashes can only be computed once a nonce has been received, so the request above has to
    // succeed first.
    ASSERT_TRUE(client.computeLoginHashes("op"));
    // Made like the constants at the top, with the device's own password in place of the default.
    // The user name enters the second hash only.
    EXPECT_EQ(client.webLoginHash, "b5ec82d2b2652433d17fe8b8d72e714c");
    EXPECT_EQ(client.webLoginHashWithUser, "0341fd661a1350d34c8cd0692fc7e0fa");
}

// --- Upload and import -----------------------------------------------------------------------

TEST(WebUploadTest, MultipartBodyByteForByte) {
    TempDir dir;
    // The length is given because the text holds a zero byte: 11 characters, the zero and 0xff
    // make 13. Without it the string would end after "ip=1", and the test would no longer show
    // that binary content gets through.
    const std::string content = std::string("[lan]\r\nip=1\0\xff", 13) + std::string(2500, 'x');
    std::ofstream(dir.path() / "local name.ini", std::ios::binary) << content;
    struct Case {
        const char* path;
        const char* part;
    };
    // The name of the form part depends on the path: "config" for the configuration form,
    // "iw_filename" for a diagnostic script, whose path also has a query.
    for (const Case c : {Case{"/forms/web_cfgImport", "config"},
                         Case{"/iw_protocol/diag/runscript_set?file_name=a.aes", "iw_filename"}}) {
        Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, "taken"}; });
        auto device = makeDevice(0);
        HttpClient client(device.get(), *s.web);
        ASSERT_TRUE(client.uploadFile(dir.path() / "local name.ini", c.path).wait());
        const SeenRequest seen = s.transport->seen().at(0);
        const std::string b = kBoundary;
        // The file is sent as "config.ini" in both cases, whatever it is called on disk. A second
        // part, PatchIEBug, closes the form.
        EXPECT_EQ(seen.body,
                  b + "\r\nContent-Disposition: form-data; name=\"" + c.part +
                      "\" filename=\"config.ini\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      content + "\r\n" + b +
                      "\r\nContent-Disposition: form-data; name=\"PatchIEBug\"\r\n\r\nPatch\r\n" + b +
                      "--\r\n")
            << c.path;
        // The size announced with the request must equal the bytes sent, separators and closing
        // part included.
        EXPECT_EQ(seen.request.bodySize, seen.body.size());
        EXPECT_EQ(headerOf(seen, "Content-Type"), "multipart/form-data; boundary=" + b);
        EXPECT_EQ(headerOf(seen, "Referer"), "(none)");
        // Uploads go out as HTTP/1.0 and past the system proxy, unlike what a change to shared
        // request code might quietly bring in.
        EXPECT_TRUE(seen.request.http10);
        EXPECT_FALSE(seen.request.systemProxy);
        EXPECT_EQ(seen.request.verb, "POST");
    }
}

TEST(WebImportTest, StatusOfEachStep) {
    struct Case {
        const char* name;
        // Holds just the answers that differ from a good run, so a row names the step it breaks
        // and nothing else.
        std::map<std::string, ScriptedAnswer> answers;  // by path; the rest succeed
        bool ok;
        JobStatus status;
        std::string lastPath;
    };
    const ScriptedAnswer saved{200, "<p>All Configuration Settings Saved</p>"};
    // The rows follow the steps: upload, confirm, save, confirm the save, restart. In the restart
    // rows a lost connection or an empty 200 counts as a device going down, so the result is true
    // and the status stays Running. An empty 500 is a refusal and gives RestartFailed.
    const Case cases[] = {
        {"all steps", {}, true, JobStatus::Success, "/forms/webSetMainRestart"},
        {"upload refused",
         {{"/forms/web_cfgImport", {404, "no such form"}}},
         false,
         JobStatus::Failed,
         "/forms/web_cfgImport"},
        {"upload of an expired session",
         {{"/forms/web_cfgImport", {302, "x", "/Login.asp"}}},
         false,
         JobStatus::Failed,
         "/forms/web_cfgImport"},
        {"not confirmed",
         {{"/ConfirmConfImp.asp", {200, "config.ini (Unchanged)"}}},
         false,
         JobStatus::Failed,
         "/ConfirmConfImp.asp"},
        {"save sent elsewhere",
         {{"/forms/web_SetMainSaveConfig", {302, "x", "/home.asp"}}},
         false,
         JobStatus::SaveConfigFailed,
         "/forms/web_SetMainSaveConfig"},
        {"conflicts",
         {{"/ConfirmSaveConf.asp", {200, "conflicts"}}},
         false,
         JobStatus::SaveConfigFailed,
         "/ConfirmSaveConf.asp"},
        // The device goes down as it takes the request: the last status read was 200.
        {"restart drops the connection",
         {{"/forms/webSetMainRestart", ScriptedAnswer::none()}},
         true,
         JobStatus::Running,
         "/forms/webSetMainRestart"},
        {"restart refused without a page",
         {{"/forms/webSetMainRestart", {500, ""}}},
         false,
         JobStatus::RestartFailed,
         "/forms/webSetMainRestart"},
        {"restart cut by the restart",
         {{"/forms/webSetMainRestart", {200, ""}}},
         true,
         JobStatus::Running,
         "/forms/webSetMainRestart"},
    };
    TempDir dir;
    std::ofstream(dir.path() / "c.ini") << "[a]\nb=1\n";
    for (const Case& c : cases) {
        Scripted s([&](const SeenRequest& seen) {
            const std::string path = pathOf(seen);
            // The answers of the row go first; the ones below are the good run. There the save is
            // itself answered with a redirect, and only the page it leads to says whether the
            // settings were saved.
            if (const auto it = c.answers.find(path); it != c.answers.end()) return it->second;
            if (path == "/ConfirmConfImp.asp") return ScriptedAnswer{200, "config.ini (Updated)"};
            if (path == "/forms/web_SetMainSaveConfig")
                return ScriptedAnswer{302, "x", "/ConfirmSaveConf.asp"};
            if (path == "/ConfirmSaveConf.asp") return saved;
            return ScriptedAnswer{200, "ok"};
        });
        auto device = makeDevice(0);
        JobStatusCell status;
        // Starting from Running makes it visible when the import leaves the status alone, as it
        // does when the restart cuts the connection.
        status.set(JobStatus::Running);
        EXPECT_EQ(httpImport(*device, status, *s.web, {}, dir.path() / "c.ini", JobKind::ConfigImport,
                             "/forms/web_cfgImport")
                      .wait(),
                  c.ok)
            << c.name;
        EXPECT_EQ(status.get(), c.status) << c.name;
        // The last path shows where the import stopped. After a failed step no later one may be
        // asked for, above all not the restart.
        EXPECT_EQ(s.transport->paths().back(), c.lastPath) << c.name;
    }
}

// The device puts the conflicting settings into a script on the page. The import has to pick the
// quoted value of C out of it and hand it back through the last argument.
TEST(WebImportTest, RefusedSaveNamesTheConflicts) {
    Scripted s([](const SeenRequest& seen) {
        const std::string path = pathOf(seen);
        if (path == "/ConfirmConfImp.asp") return ScriptedAnswer{200, "(Updated)"};
        if (path == "/forms/web_SetMainSaveConfig") return ScriptedAnswer{302, "x", "/ConfirmSaveConf.asp"};
        if (path == "/ConfirmSaveConf.asp") {
            return ScriptedAnswer{200,
                                  "<script>document.write('<h2>Fix the conflicts and try again.</h2><ol>');"
                                  "var C='wlan.ssid;lan.ip';var A=C.split(';');</script>"};
        }
        return ScriptedAnswer{200, "ok"};
    });
    TempDir dir;
    std::ofstream(dir.path() / "c.ini") << "x";
    auto device = makeDevice(0);
    std::string conflicts;
    JobStatusCell status;
    EXPECT_FALSE(httpImport(*device, status, *s.web, {}, dir.path() / "c.ini", JobKind::ConfigImport,
                            "/forms/web_cfgImport", &conflicts)
                     .wait());
    // The list is passed on as the device wrote it, with the semicolons still in it.
    EXPECT_EQ(conflicts, "wlan.ssid;lan.ip");
}

// The file is looked for before the device is contacted, so a wrong path costs no login and
// changes nothing on the device.
TEST(WebImportTest, AMissingFileIsFileNotFoundBeforeAnyRequest) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, "ok"}; });
    auto device = makeDevice(0);
    TempDir dir;
    JobStatusCell status;
    EXPECT_FALSE(httpImport(*device, status, *s.web, {}, dir.path() / "absent.ini", JobKind::ConfigImport,
                            "/forms/web_cfgImport")
                     .wait());
    EXPECT_EQ(status.get(), JobStatus::FileNotFound);
    EXPECT_TRUE(s.transport->seen().empty());
}

// For this kind of job the upload is the whole import: no confirmation, no save and no restart
// follow, and the status goes straight to Success.
TEST(WebImportTest, ADiagnosticScriptIsOnlyUploaded) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, "ok"}; });
    TempDir dir;
    std::ofstream(dir.path() / "s.aes") << "script";
    auto device = makeDevice(0);
    const std::string path = diagnosticScriptPath(dir.path() / "s.aes", "198.18.0.1");
    // Only the file name goes into the query, without its folder. The server field is left out
    // altogether when no address is given.
    EXPECT_EQ(path, "/iw_protocol/diag/runscript_set?file_name=s.aes&tftp_server=198.18.0.1");
    EXPECT_EQ(diagnosticScriptPath(dir.path() / "s.aes", ""),
              "/iw_protocol/diag/runscript_set?file_name=s.aes");
    JobStatusCell status;
    EXPECT_TRUE(
        httpImport(*device, status, *s.web, {}, dir.path() / "s.aes", JobKind::DiagnosticsImport, path)
            .wait());
    EXPECT_EQ(status.get(), JobStatus::Success);
    // The paths are listed without their query, which is why the file name is missing here.
    EXPECT_EQ(s.transport->paths(), (std::vector<std::string>{"/iw_protocol/diag/runscript_set"}));
}

// --- Downloads -------------------------------------------------------------------------------

TEST(WebDownloadTest, OnlyAWholeFileEverAppearsUnderItsName) {
    std::string binary(3000, '\0');
    // Multiplying by 7 runs through all 256 byte values before it repeats, so the content holds
    // zeros, carriage returns and line feeds. A download that treated it as text would not come
    // out equal.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;  // in turn
        bool ok;
        std::size_t requests;
    };
    // RUNNING means that the file is still being prepared, so the same request is made again. A
    // login page or ERROR also arrives with status 200 and has to be known by its content. None of
    // the failures is tried a second time.
    const Case cases[] = {
        {"whole file", {{200, binary}}, true, 1},
        {"prepared first", {{200, "RUNNING"}, {200, "RUNNING"}, {200, binary}}, true, 3},
        {"login page instead", {{200, "<html><head><title>Login</title></head></html>"}}, false, 1},
        {"error instead", {{200, "ERROR"}}, false, 1},
        {"cut in the middle", {ScriptedAnswer::cutShort(200, binary)}, false, 1},
        {"sent to the login", {{302, "moved", "/Login.asp"}}, false, 1},
        {"no answer", {ScriptedAnswer::none()}, false, 1},
    };
    for (const Case& c : cases) {
        std::size_t turn = 0;
        // Once the answers are used up the last one repeats, so a client that asks too often shows
        // up in the request count and not as an exception. Each row needs at least one answer, or
        // the size minus 1 would wrap round.
        Scripted s([&](const SeenRequest&) { return c.answers.at(std::min(turn++, c.answers.size() - 1)); });
        TempDir dir;
        auto device = makeDevice(0);
        HttpClient client(device.get(), *s.web);
        const auto target = dir.path() / "00-1A-2B-00-00-20-config.ini";
        EXPECT_EQ(client.download(target, JobKind::ConfigExport).wait(), c.ok) << c.name;
        EXPECT_EQ(s.transport->seen().size(), c.requests) << c.name;
        if (c.ok) {
            // The folder must hold this one file and no other, so a name used while the data came
            // in must be gone as well.
            EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{target.filename()}) << c.name;
            EXPECT_EQ(readFile(target), binary) << c.name;
        } else {
            // Nothing may be left after a failure, not even the first half of the answer that was
            // cut short.
            EXPECT_TRUE(filesIn(dir.path()).empty()) << c.name;
        }
    }
}

TEST(WebDownloadTest, ALimitStopsTheReadingThereAndKeepsNoFile) {
    // The limit itself is still allowed: 5000 bytes are stored, 5001 are refused. The row with
    // 100000 bytes goes far past the limit, where reading has to stop early.
    constexpr std::size_t kLimit = 5000;
    const struct {
        std::size_t size;
        bool ok;
    } cases[] = {{kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}, {20 * kLimit, false}};
    for (const auto& c : cases) {
        Scripted s([&](const SeenRequest&) { return ScriptedAnswer{200, std::string(c.size, 'x')}; });
        TempDir dir;
        auto device = makeDevice(0);
        HttpClient client(device.get(), *s.web);
        const auto target = dir.path() / "config.ini";
        EXPECT_EQ(client.downloadToFile("/config.ini", target, kLimit).wait(), c.ok) << c.size;
        // The flag sets this failure apart from others, such as a lost connection, and must stay
        // off when the file fits.
        EXPECT_EQ(client.answerTooLarge, !c.ok) << c.size;
        EXPECT_EQ(filesIn(dir.path()).size(), c.ok ? 1u : 0u) << c.size;
        if (c.ok) {
            EXPECT_EQ(std::filesystem::file_size(target), c.size);
        }
    }
}

// Results are taken off the device one at a time. Deleting one only after it is stored means that
// a failure in between costs no result, as the copy on the device is still there.
TEST(WebDownloadTest, DiagnosticResultsAreFetchedInOrderAndEachDeletedAfterItIsStored) {
    Scripted s([](const SeenRequest& seen) {
        const std::string& path = seen.request.path;
        if (path.starts_with("/iw_protocol/diag/runscript_result_get"))
            return ScriptedAnswer{200, "result " + path.substr(path.find('=') + 1)};
        return ScriptedAnswer{200, "OK"};
    });
    TempDir dir;
    auto device = makeDevice(0);
    // Two results, the first with number 5, so the download has to fetch 5 and 6. The numbers come
    // from the status parsed here, not from a request.
    parseDiagnosticStatus(*device, "IDLE|2|5");
    HttpClient client(device.get(), *s.web);
    ASSERT_TRUE(client
                    .download(*exportPath(*device, dir.path(), JobKind::DiagnosticsExport),
                              JobKind::DiagnosticsExport)
                    .wait());
    std::vector<std::string> paths;
    for (const SeenRequest& seen : s.transport->seen()) paths.push_back(seen.request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/iw_protocol/diag/runscript_result_get?file_name=5",
                                               "/iw_protocol/diag/runscript_result_delete?file_name=5",
                                               "/iw_protocol/diag/runscript_result_get?file_name=6",
                                               "/iw_protocol/diag/runscript_result_delete?file_name=6"}));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"00-1A-2B-00-00-20-diagnostics_5.aes",
                                                             "00-1A-2B-00-00-20-diagnostics_6.aes"}));
    // Each file must hold its own result: the server puts the number asked for into the text, so a
    // mix-up of 5 and 6 would show.
    EXPECT_EQ(readFile(dir.path() / "00-1A-2B-00-00-20-diagnostics_6.aes"), "result 6");
}

// --- Diagnostics, time, network information --------------------------------------------------

TEST(WebDiagnosticsTest, StatusAnswerFields) {
    struct Case {
        const char* answer;
        const char* state;
        int count;
        int first;
    };
    // The answer is state, count and number of the first result, split at the bars, with blanks
    // and line ends around each field dropped. A count that is missing or no number becomes 0, and
    // a fourth field is ignored.
    const Case cases[] = {
        {"IDLE|3|1", "IDLE", 3, 1},
        // Devices end the line as they like.
        {"IDLE|3|1\r\n", "IDLE", 3, 1},
        {"IDLE|3|1\n", "IDLE", 3, 1},
        {"IDLE|3 \r\n", "IDLE", 3, 7},
        {"RUNNING \r\n", "RUNNING", 0, 7},
        {"IDLE | 4 | 2 ", "IDLE", 4, 2},
        {"RUNNING|0", "RUNNING", 0, 7},  // the first number is kept without a third field
        {"IDLE", "IDLE", 0, 7},          // no count field
        {"IDLE|x|2", "IDLE", 0, 2},
        {"IDLE|2|5|9", "IDLE", 2, 5},
    };
    for (const Case& c : cases) {
        auto device = makeDevice(0);
        // The 7 is put in beforehand to tell a value that was kept from one that was set. A row
        // expecting 7 has no third field in its answer.
        device->updateWebRecord([](WebRecord& r) { r.diagFirstResult = 7; });
        parseDiagnosticStatus(*device, c.answer);
        const WebRecord r = device->webRecord();
        EXPECT_EQ(r.diagState, c.state) << c.answer;
        EXPECT_EQ(r.diagResultCount, c.count) << c.answer;
        EXPECT_EQ(r.diagFirstResult, c.first) << c.answer;
    }
}

// The device is asked for its state first, and only RUNNING leads to the cancel request. In other
// states the job fails with a message that quotes the state, so the user is not told of a cancel
// that did not happen.
TEST(WebDiagnosticsTest, ACancelStopsOnlyARunningScriptAndOtherwiseSaysNothingRan) {
    struct Case {
        const char* state;  // the status answer
        bool cancelled;
        JobStatus status;
        const char* error;
    };
    const Case cases[] = {
        {"RUNNING|0", true, JobStatus::Cancelled, ""},
        {"IDLE|2|1", false, JobStatus::Failed,
         "No diagnostic script is running, so nothing was cancelled (the device reports IDLE)"},
        {"STOPPED|0", false, JobStatus::Failed,
         "No diagnostic script is running, so nothing was cancelled (the device reports STOPPED)"},
    };
    for (const Case& c : cases) {
        LoginServer server;
        Scripted s([&](const SeenRequest& seen) {
            if (pathOf(seen) == "/iw_protocol/diag/runscript_status_get") return ScriptedAnswer{200, c.state};
            if (pathOf(seen) == "/iw_protocol/diag/runscript_cancel") return ScriptedAnswer{200, "OK"};
            // Other requests go to the login pages, as the job has to log in like the others.
            return server(seen);
        });
        auto device = makeDevice(0);
        JobStatusCell status;
        EXPECT_EQ(httpCancelDiagnostic(*device, status, *s.web, {}).wait(), c.cancelled) << c.state;
        EXPECT_EQ(status.get(), c.status) << c.state;
        EXPECT_EQ(device->webRecord().lastErrorText, c.error) << c.state;
        bool cancelAsked = false;
        for (const SeenRequest& seen : s.transport->seen())
            cancelAsked = cancelAsked || pathOf(seen) == "/iw_protocol/diag/runscript_cancel";
        // Checks the requests as well as the result: a script that is not running must not be sent
        // a cancel at all.
        EXPECT_EQ(cancelAsked, c.cancelled) << c.state;
    }
}

TEST(WebTimeTest, FormBodyHasNoLeadingZeros) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so the month value 2 below has to come out
    // as Month=3.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(timeFormBody(t),
              "Year=2024&Month=3&Day=5&Hour=7&Minutes=8&Seconds=9&SetTime=Set+Time&bkpath=%2Ftime_set.asp");
}

// The flags hold 0x1 but not 2, the bit for a device that can describe its interfaces. The query
// must fail on the flags alone, before a login or any other request.
TEST(WebNetworkInfoTest, ADeviceWithoutTheDescriptionBitIsNotAsked) {
    Scripted s([](const SeenRequest&) { return ScriptedAnswer{200, "ok"}; });
    auto device = makeDevice(0x1);
    JobStatusCell status;
    EXPECT_FALSE(runNetworkInfoQuery(*device, status, *s.web, {}).wait());
    EXPECT_EQ(status.get(), JobStatus::Failed);
    EXPECT_TRUE(s.transport->seen().empty());
    // The failure says why, for every face.
    EXPECT_EQ(device->webRecord().lastErrorText,
              "The device does not describe its interfaces (capability 2): it has no network description");
}

// The jar keeps cookies per device address. Attributes after the first semicolon, such as Path,
// are not sent back, and the order of the header is the order in which the cookies were set.
TEST(WebCookieJarTest, ClearedCookiesAreLeftOutAndDevicesKeptApart) {
    CookieJar jar;
    jar.set("https://198.18.0.20", "Password508=abc");
    jar.set("https://198.18.0.20", "sToken=t; Path=/; Secure");
    jar.set("https://198.18.0.21", "Password508=other");
    EXPECT_EQ(jar.header("https://198.18.0.20"), "Password508=abc; sToken=t");
    // An empty value clears the cookie: it must vanish from the header and not be sent as a name
    // without a value.
    jar.set("https://198.18.0.20", "Password508=");
    EXPECT_EQ(jar.header("https://198.18.0.20"), "sToken=t");
    EXPECT_EQ(jar.header("https://198.18.0.21"), "Password508=other");
}

}  // namespace
// --- Device certificates -------------------------------------------------------------------

TEST(WebCertificateTest, AChangedCertificateEndsTheJobBeforeAnyRequestUntilTrusted) {
    // The same device shows first one certificate and then another. The second job has to end
    // before the nonce request, because anything sent after that could hand the login hash to
    // whoever holds the new certificate.
    auto fingerprint = [](char digit) {
        std::string text;
        for (int i = 0; i < 32; ++i) text += std::string(i == 0 ? "" : ":") + digit + digit;
        return text;
    };
    const std::string a = fingerprint('A');
    const std::string b = fingerprint('B');
    LoginServer server;
    Scripted s([&](const SeenRequest& seen) {
        if (pathOf(seen) == "/config.ini") return ScriptedAnswer{200, "[system]\n"};
        // The export logs out when it is done, so the server needs an answer for that page besides
        // the login pages.
        if (pathOf(seen) == "/forms/web_SetLogout") return ScriptedAnswer{200, "bye"};
        return server(seen);
    });
    // The pins are set here by hand. The other tests in this file leave them alone and show no
    // certificate.
    s.web->pins = std::make_unique<CertificatePins>();
    TempDir dir;
    auto device = makeDevice(0);
    JobStatusCell status;

    s.transport->showCertificate(a);
    ASSERT_TRUE(runExportJob(*device, status, *s.web, {}, dir.path(), JobKind::ConfigExport).wait());
    // The first export recorded A without asking anyone. This is the record the next certificate
    // is compared with.
    EXPECT_EQ(s.web->pins->pins().at(0).fingerprint, a);

    s.transport->showCertificate(b);
    const std::size_t before = s.transport->seen().size();
    // Each job gets a status cell of its own, so the end of an earlier job cannot pass for that of
    // a later one.
    JobStatusCell refused;
    EXPECT_FALSE(runExportJob(*device, refused, *s.web, {}, dir.path(), JobKind::ConfigExport).wait());
    EXPECT_EQ(refused.get(), JobStatus::CertificateChanged);
    EXPECT_EQ(jobStatusText(refused.get()), "Device certificate changed");
    EXPECT_EQ(s.transport->seen().size(), before);  // no nonce, no login, nothing
    EXPECT_EQ(device->webRecord().lastErrorText,
              "Device certificate changed: recorded SHA-256 " + a + ", presented SHA-256 " + b);

    // Trusting replaces A with B in the record. The transport still shows B, so the last export
    // passes without any other change.
    ASSERT_TRUE(s.web->pins->trust(device->macText(), b));
    JobStatusCell again;
    EXPECT_TRUE(runExportJob(*device, again, *s.web, {}, dir.path(), JobKind::ConfigExport).wait());
}

}  // namespace nimbrel::test
