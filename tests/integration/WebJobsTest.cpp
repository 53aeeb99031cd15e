// The web commands (export-config, import-config, diag, export-info, sync-time, netinfo) against
// simulated devices' HTTPS servers, inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// Runs the web commands through the real tool and checks them from two sides: what the command
// printed, returned or wrote, and which requests the simulator recorded. For each test the fixture
// builds its own network and simulator, prepares the tool's data and makes an output folder. Tests
// then choose devices from kDevices by address, since each stands for one login style or
// misbehaviour, run commands with nimbrel() and read the record with webRequestsTo(). The last
// test uses no fixture, because it needs a network where no simulator runs.
constexpr const char* kUtilityPassword = "utility-pw-1";

// A plain device; one with the ciphered cookie that takes only the user-salted hash; one that
// takes its login by request; one behind a router; then one misbehaviour each.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20","flags":3},
  {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:21","flags":23,"interfaceName":"ath0","web":{"misbehave":["userHashOnly"]}},
  {"ip":"198.18.0.22","mac":"00:1A:2B:00:00:22","flags":2049},
  {"ip":"198.18.5.20","mac":"00:1A:2B:00:00:23","gateway":"198.18.5.1"},
  {"ip":"198.18.0.24","mac":"00:1A:2B:00:00:24","web":{"misbehave":["rejectLogin"]}},
  {"ip":"198.18.0.25","mac":"00:1A:2B:00:00:25","web":{"misbehave":["cutDownload"]}},
  {"ip":"198.18.0.26","mac":"00:1A:2B:00:00:26","web":{"conflicts":"wlan.ssid;lan.ipaddr"}},
  {"ip":"198.18.0.27","mac":"00:1A:2B:00:00:27","web":{"misbehave":["passwordModified"]}},
  {"ip":"198.18.0.28","mac":"00:1A:2B:00:00:28","web":{"misbehave":["shortNonce"]}}]})";

// One recorded request, with its body turned back from hex into raw bytes so that tests can
// compare it exactly.
struct WebRequest {
    std::string method;
    std::string target;
    int status = 0;
    // Kept as JSON: a header that was not sent reads as null, and asString() makes that an empty
    // string. The check for a request without a cookie rests on this.
    Json::Value headers;
    std::string body;
};

// Takes two digits at a time, so "0d0a" becomes a carriage return and a line feed. Writing the
// bound as i + 1 < size avoids unsigned wrap-around on an empty string and drops a lone last
// digit. A pair such as "zz" makes std::stoi throw.
std::string fromHexText(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Binary mode keeps line endings and zero bytes as they are. A file that cannot be opened reads as
// empty, so a missing file shows up as a failed comparison with the expected content.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// directory_iterator promises no order, so the names are sorted before tests compare them with a
// fixed list. It throws if the folder does not exist, which is why the fixture creates out()
// first.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class WebJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24",  "198.18.0.20/32", "198.18.0.21/32", "198.18.0.22/32",
                               "198.18.5.20/24", "198.18.0.24/32", "198.18.0.25/32", "198.18.0.26/32",
                               "198.18.0.27/32", "198.18.0.28/32"};
        net_ = startTestNetwork(layout, kDevices);
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts
        // with a tool that was not prepared.
        ASSERT_EQ(created.exitCode, 0) << created.err;
        std::filesystem::create_directory(out());
    }

    // Builds a new tool object for each call. Whatever prepare() leaves for later commands must
    // therefore live in the folder of files_ or in the network, not in the object.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(100));
    }

    // Keeps the order of the record, which the import test relies on to check the sequence of
    // requests. An address without requests gives an empty list, and a loop of checks over that
    // passes, so a test that needs a certain request has to look for it, as checkCookie and asked
    // do.
    std::vector<WebRequest> webRequestsTo(const std::string& ip) const {
        std::vector<WebRequest> out;
        for (const Json::Value& line : net_->recordLines()) {
            // The record also holds entries that are not web requests; those have no true "web"
            // value and are left out.
            if (!line["web"].asBool() || line["device"].asString() != ip) continue;
            out.push_back({line["method"].asString(), line["target"].asString(), line["status"].asInt(),
                           line["headers"], fromHexText(line["bodyHex"].asString())});
        }
        return out;
    }

    std::filesystem::path out() const { return files_.path() / "out"; }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(WebJobsTest, ExportConfigWritesOneFilePerDeviceInEveryLoginStyle) {
    // The last device is named by its MAC in lower case, while the output and the file name are
    // expected in upper case. In file names the colons become dashes.
    const RunResult r = nimbrel({"export-config", "198.18.0.20", "198.18.0.21", "198.18.0.22", "198.18.5.20",
                                 "00:1a:2b:00:00:27", "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"198.18.0.20  00:1A:2B:00:00:20  Success", "198.18.0.21  00:1A:2B:00:00:21  Success",
          "198.18.0.22  00:1A:2B:00:00:22  Success", "198.18.5.20  00:1A:2B:00:00:23  Success",
          "198.18.0.27  00:1A:2B:00:00:27  Success"}) {
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    }
    EXPECT_EQ(filesIn(out()),
              (std::vector<std::string>{"00-1A-2B-00-00-20-config.ini", "00-1A-2B-00-00-21-config.ini",
                                        "00-1A-2B-00-00-22-config.ini", "00-1A-2B-00-00-23-config.ini",
                                        "00-1A-2B-00-00-27-config.ini"}));
    // This is the device behind the gateway. Checking both the first lines and the very last one
    // means a file cut short at either end fails.
    const std::string config = readFile(out() / "00-1A-2B-00-00-23-config.ini");
    EXPECT_TRUE(config.starts_with("[system]\nmodel=ZR-5000\nmac=00:1A:2B:00:00:23\n")) << config;
    EXPECT_TRUE(has(config, "\nipaddr=198.18.5.20\n"));
    EXPECT_TRUE(config.ends_with("ssid63=network-63\n"));

    // Cookie styles: the plain cookie, the ciphered one, and the login handed over by request.
    const auto cookieOf = [](const std::vector<WebRequest>& requests, const std::string& target) {
        // The first request that matches decides. A prefix is compared, so a target with a query
        // string after it matches as well.
        for (const WebRequest& q : requests) {
            if (q.target.starts_with(target)) return q.headers["Cookie"].asString();
        }
        // Differs from the empty string on purpose: "" means the page was requested without a
        // cookie, "(none)" that it was never requested.
        return std::string("(none)");
    };
    EXPECT_TRUE(std::regex_match(cookieOf(webRequestsTo("198.18.0.20"), "/config.ini"),
                                 std::regex("Password508=[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(cookieOf(webRequestsTo("198.18.0.21"), "/config.ini"),
                                 std::regex("ssionID1=[0-9a-f]{32}")));
    const auto byRequest = webRequestsTo("198.18.0.22");
    // This device gets its login in the /checkCookie request looked for below, so the download
    // itself must carry no cookie.
    EXPECT_EQ(cookieOf(byRequest, "/config.ini"), "");
    bool checkCookie = false;
    for (const WebRequest& q : byRequest) {
        checkCookie =
            checkCookie ||
            std::regex_match(q.target, std::regex("/checkCookie\\?user=admin&Password508=[0-9a-f]{32}"));
    }
    EXPECT_TRUE(checkCookie);
    // Every request names the agent and, but for the time form, the login page as referrer.
    for (const WebRequest& q : byRequest) {
        EXPECT_EQ(q.headers["User-Agent"].asString(), "NIMBRELSEARCH.26") << q.target;
        EXPECT_EQ(q.headers["Referer"].asString(), "https://198.18.0.22/Login.asp") << q.target;
    }
    // The password-change redirect makes one fetch of the plain home page.
    int plainHome = 0;
    // Compares the whole target, so /home.asp with a query string does not count. A total of 2
    // would mean the redirect was followed again.
    for (const WebRequest& q : webRequestsTo("198.18.0.27")) plainHome += q.target == "/home.asp" ? 1 : 0;
    EXPECT_EQ(plainHome, 1);
}

TEST_F(WebJobsTest, FailedLoginsAndCutDownloadsLeaveNoFile) {
    struct Case {
        const char* ip;
        const char* status;
    };
    // The three devices fail at different stages: .24 rejects the login, .28 sends a nonce that is
    // too short, and .25 breaks off the download. Each runs alone, so exit code 1 and any file
    // left behind belong to that one device.
    for (const Case c : {Case{"198.18.0.24", "Do login failed."}, Case{"198.18.0.28", "Receive failed."},
                         Case{"198.18.0.25", "Failed"}}) {
        const RunResult r = nimbrel({"export-config", c.ip, "--to", out().string()});
        EXPECT_EQ(r.exitCode, 1) << c.ip << r.err;
        // The MAC stands between address and status in the output line, so the two parts are
        // looked for separately, each with the two spaces that divide the columns.
        EXPECT_TRUE(has(r.out, std::string(c.ip) + "  ") && has(r.out, std::string("  ") + c.status))
            << r.out;
        // For .25 this also means that the part received before the cut must not stay in the
        // folder.
        EXPECT_TRUE(filesIn(out()).empty()) << c.ip;
    }
    // A nonce too short to hash: no cookie goes out, no page is asked for.
    for (const WebRequest& q : webRequestsTo("198.18.0.28")) {
        EXPECT_TRUE(q.target.starts_with("/webNonce?user=admin&time=")) << q.target;
    }
    // The cut download was asked for with a good login.
    bool asked = false;
    for (const WebRequest& q : webRequestsTo("198.18.0.25")) asked = asked || q.target == "/config.ini";
    EXPECT_TRUE(asked);
}

TEST_F(WebJobsTest, ImportConfigSavesAndRestartsOrReportsConflicts) {
    const std::filesystem::path file = files_.path() / "my settings.ini";
    const std::string content = "[lan]\nipaddr=198.18.0.20\n[wlan]\nssid0=imported\n";
    std::ofstream(file, std::ios::binary) << content;
    const RunResult r = nimbrel({"import-config", "--yes", file.string(), "198.18.0.20", "198.18.0.26"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  Success")) << r.out;
    EXPECT_TRUE(
        has(r.out, "198.18.0.26  00:1A:2B:00:00:26  Save config failed\n  conflicts: wlan.ssid;lan.ipaddr"))
        << r.out;

    // The form as sent, byte by byte.
    std::optional<WebRequest> post;
    std::vector<std::string> after;
    for (const WebRequest& q : webRequestsTo("198.18.0.20")) {
        if (q.target == "/forms/web_cfgImport") post = q;
        if (post) after.push_back(q.target.substr(0, q.target.find('?')));
    }
    ASSERT_TRUE(post.has_value());
    const std::string type = post->headers["Content-Type"].asString();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(-{29}[0-9]+000)")))
        << type;
    const std::string b = m[1];
    EXPECT_EQ(post->body,
              b +
                  "\r\nContent-Disposition: form-data; name=\"config\" filename=\"config.ini\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  content + "\r\n" + b +
                  "\r\nContent-Disposition: form-data; name=\"PatchIEBug\"\r\n\r\nPatch\r\n" + b + "--\r\n");
    EXPECT_EQ(post->headers["version"].asString(), "HTTP/1.0");
    EXPECT_EQ(after, (std::vector<std::string>{"/forms/web_cfgImport", "/ConfirmConfImp.asp",
                                               "/forms/web_SetMainSaveConfig", "/ConfirmSaveConf.asp",
                                               "/forms/webSetMainRestart"}));

    // The saved configuration is what an export brings back.
    const RunResult back = nimbrel({"export-config", "198.18.0.20", "--to", out().string()});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(readFile(out() / "00-1A-2B-00-00-20-config.ini"), content);
}

TEST_F(WebJobsTest, DiagnosticsRunShowStatusFetchResultsAndCancel) {
    const std::filesystem::path script = files_.path() / "check.aes";
    // The length is given because the content ends in a zero byte: 2 + 6 + 1 = 9. Built from the
    // literal alone, the string would stop before that byte.
    std::ofstream(script, std::ios::binary) << std::string("\x01\x02script\x00", 9);
    RunResult r =
        nimbrel({"diag", "run", script.string(), "198.18.0.20", "198.18.5.20", "--tftp", "198.18.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  Success")) << r.out;
    // The request must carry only the file name, without the local folder, and the TFTP address
    // exactly as given on the command line.
    bool sentWithTftp = false;
    for (const WebRequest& q : webRequestsTo("198.18.5.20")) {
        sentWithTftp =
            sentWithTftp ||
            q.target == "/iw_protocol/diag/runscript_set?file_name=check.aes&tftp_server=198.18.0.1";
    }
    EXPECT_TRUE(sentWithTftp);

    // The order of these two status commands matters: the first is expected to find the script
    // running with no results, the second to find it finished with two.
    r = nimbrel({"diag", "status", "198.18.0.20"});
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  Running  results 0")) << r.out << r.err;
    r = nimbrel({"diag", "status", "198.18.0.20"});
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  Idle  results 2")) << r.out << r.err;

    r = nimbrel({"diag", "results", "198.18.0.20", "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"00-1A-2B-00-00-20-diagnostics_1.aes",
                                                        "00-1A-2B-00-00-20-diagnostics_2.aes"}));
    // Again an explicit length, for the zero byte inside: 12 characters of text, 17 of MAC and 4
    // raw bytes make 33. A download handled as a C string would lose the last four.
    EXPECT_EQ(readFile(out() / "00-1A-2B-00-00-20-diagnostics_2.aes"),
              std::string("result 2 of 00:1A:2B:00:00:20\0\x01\x02\xff", 33));
    r = nimbrel({"diag", "status", "198.18.0.20"});
    EXPECT_TRUE(has(r.out, "Idle  results 0")) << r.out;  // fetched results are deleted on the device

    // Cancel and delete go to the other device that was given the script, so they do not depend on
    // the results already fetched from 198.18.0.20.
    r = nimbrel({"diag", "cancel", "198.18.5.20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "198.18.5.20  00:1A:2B:00:00:23  Cancelled.")) << r.out;
    r = nimbrel({"diag", "delete", "198.18.5.20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A cancel with no script running, and the network description of a device without one, fail and
// say why; the cancel is audited as the failure it is.
TEST_F(WebJobsTest, ACancelWithNothingRunningAndNetinfoWithoutADescriptionSayWhy) {
    RunResult r = nimbrel({"diag", "cancel", "198.18.0.22"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.22  00:1A:2B:00:00:22  Failed")) << r.out;
    EXPECT_TRUE(has(r.err,
                    "198.18.0.22: No diagnostic script is running, so nothing was cancelled (the device "
                    "reports IDLE)"))
        << r.err;
    for (const WebRequest& q : webRequestsTo("198.18.0.22"))
        EXPECT_FALSE(q.target.starts_with("/iw_protocol/diag/runscript_cancel")) << q.target;
    r = nimbrel({"log", "--device", "198.18.0.22", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value trail;
    std::istringstream in(r.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &trail, &errors)) << errors << r.out;
    ASSERT_EQ(trail.size(), 2u) << r.out;  // the certificate's first use, then the cancel
    EXPECT_EQ(trail[1]["action"].asString(), "cancel diagnostics");
    EXPECT_TRUE(trail[1]["outcome"].asString().starts_with("Failed: No diagnostic script is running"))
        << r.out;
    // Machine output carries its times as ISO 8601 with the zone.
    const std::regex iso("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
    for (const Json::Value& entry : trail)
        EXPECT_TRUE(std::regex_match(entry["time"].asString(), iso)) << r.out;

    // Flags 2049: no interface description.
    r = nimbrel({"netinfo", "198.18.0.22"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err,
                    "198.18.0.22: The device does not describe its interfaces (capability 2): it has no "
                    "network description"))
        << r.err;
}

TEST_F(WebJobsTest, DeviceInformationTimeAndNetworkInfo) {
    // A folder that is not there yet is made, for its owner only; one whose parent is missing too
    // is refused before anything is asked.
    const std::filesystem::path fresh = out() / "incident";
    // Neither "no" nor "such" exists under out(). The refusal has exit code 2, while a device that
    // fails gives 1.
    RunResult r = nimbrel({"export-info", "198.18.0.20", "--to", (out() / "no" / "such").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find((out() / "no" / "such").string() + " does not exist"), std::string::npos) << r.err;
    r = nimbrel({"export-info", "198.18.0.20", "--to", fresh.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms::owner_all);
    // The file is a gzip file any reader opens, not a header in front of plain text.
    const std::string saved = (fresh / "00-1A-2B-00-00-20-information.gz").string();
    gzFile gz = gzopen(saved.c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    char text[128] = {};
    const int got = gzread(gz, text, sizeof text - 1);
    // gzread passes a file that is not compressed through unchanged, so the right text alone would
    // prove nothing. gzdirect tells the two apart and has to be asked before gzclose frees the
    // handle.
    EXPECT_EQ(gzdirect(gz), 0) << "not compressed";
    gzclose(gz);
    // gzread returns -1 on an error; taking that as length 0 gives a plain mismatch instead of a
    // huge string size.
    EXPECT_EQ(std::string(text, got > 0 ? got : 0), "information of 00:1A:2B:00:00:20\n");

    r = nimbrel({"sync-time", "198.18.0.20", "198.18.5.20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::optional<WebRequest> form;
    for (const WebRequest& q : webRequestsTo("198.18.5.20")) {
        if (q.target == "/forms/webSetBasicTime") form = q;
    }
    ASSERT_TRUE(form.has_value());
    // The time sent depends on the clock, so only its form is checked. Month and day must not
    // start with a zero: July is "7", October "10". The space in the button text is sent as '+',
    // the slash in the path as %2F.
    EXPECT_TRUE(std::regex_match(
        form->body,
        std::regex("Year=20[0-9]{2}&Month=[1-9][0-2]?&Day=[1-9][0-9]?&Hour=[0-9]{1,2}"
                   "&Minutes=[0-9]{1,2}&Seconds=[0-9]{1,2}&SetTime=Set\\+Time&bkpath=%2Ftime_set.asp")))
        << form->body;
    EXPECT_EQ(form->headers["Referer"].asString(), "https://198.18.5.20/time_set.asp");
    EXPECT_EQ(form->headers["Accept"].asString(),
              "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    EXPECT_EQ(form->headers["Content-Type"].asString(), "application/x-www-form-urlencoded");

    r = nimbrel({"netinfo", "198.18.0.20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "interface 0  br0  LAN")) << r.out;
    EXPECT_TRUE(has(r.out, "ipAddress  lan|ipaddr = 198.18.0.20  (IP Address)")) << r.out;
    // Output must be one JSON document that parses, so standard output is kept apart from err,
    // which is shown only on failure.
    r = nimbrel({"netinfo", "198.18.0.20", "--running", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value doc;
    std::istringstream in(r.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    EXPECT_TRUE(doc["success"].asBool());
    EXPECT_EQ(doc["uiInfo"]["dhcp"]["config"][0]["opMode"][0].asInt(), 0);

    // Without capability 0x2 there is no network description to ask for.
    r = nimbrel({"netinfo", "198.18.5.20"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.out, "198.18.5.20  00:1A:2B:00:00:23  Failed")) << r.out;
}

TEST_F(WebJobsTest, ABroadcastAddressIsRefusedAsADeviceAndNothingIsSent) {
    // In a /24 network the last 8 bits number the host, and all of them set gives 255.
    const std::string broadcast = "198.18.0.255";  // of the tool's own network
    const std::vector<std::vector<std::string>> commands = {
        {"sync-time", broadcast},
        {"export-config", broadcast, "--to", out().string()},
        {"assign-ip", broadcast, "--dhcp"},
    };
    for (const auto& command : commands) {
        const RunResult r = nimbrel(command);
        EXPECT_EQ(r.exitCode, 1) << command.front() << ": " << r.err;
        EXPECT_TRUE(has(r.err, broadcast + " is a broadcast address")) << command.front() << ": " << r.err;
    }
    // Goes through the whole record, not webRequestsTo(broadcast), so that a web request recorded
    // under any device's address fails too. Entries that are not web requests are allowed.
    for (const Json::Value& line : net_->recordLines()) EXPECT_FALSE(line["web"].asBool()) << line;
}

TEST_F(WebJobsTest, AllMeansEveryDeviceFoundAndOneFailureFailsTheRun) {
    // Devices are handled up to four at a time, so the checks below look for each line anywhere in
    // the output and assume no order.
    const RunResult r = nimbrel({"sync-time", "--all", "--parallel", "4"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const char* line :
         {"198.18.0.20  00:1A:2B:00:00:20  Success", "198.18.5.20  00:1A:2B:00:00:23  Success",
          "198.18.0.24  00:1A:2B:00:00:24  Do login failed.",
          "198.18.0.28  00:1A:2B:00:00:28  Receive failed."}) {
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    }
    // kDevices has nine entries and each must give exactly one line. This catches devices missing
    // from the four lines above, doubled lines and extra text.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9) << r.out;
}

TEST(WebJobsWithoutDevicesTest, AllThatFindsNoDeviceFailsTheCommand) {
    // No simulator: nothing answers the search.
    const auto net = std::make_unique<TestNetwork>(TestNetwork::Layout{});
    // This test makes its network directly instead of through startTestNetwork, so it has to skip
    // by itself where the namespaces cannot be set up.
    if (net->state() != TestNetwork::State::Ready) GTEST_SKIP() << net->problem();
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    const RunResult created = tool.prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const std::string out = (files.path() / "out").string();
    // Made beforehand so that a missing folder cannot be the reason export-config fails.
    std::filesystem::create_directory(out);
    const std::vector<std::vector<std::string>> commands = {
        {"sync-time", "--all"}, {"export-config", "--all", "--to", out}, {"diag", "status", "--all"}};
    for (const auto& args : commands) {
        const RunResult r = tool.run(args, std::nullopt, std::chrono::seconds(100));
        EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.err;
        // The message is checked along with the exit code, because a device that fails gives 1 as
        // well.
        EXPECT_TRUE(has(r.err, "no devices found")) << args[0] << "\n" << r.err;
    }
}

}  // namespace
}  // namespace nimbrel::test
