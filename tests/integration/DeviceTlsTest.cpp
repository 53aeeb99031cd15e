// Device connections as the field has them: a web server with older firmware (TLS 1.0 only, a
// 1024-bit RSA certificate signed with SHA-1) serves every web job, and a device whose certificate
// changed is refused before anything is sent to it, until its new certificate is trusted.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

// Runs the command line tool against three simulated devices and checks exit codes, output,
// written files and the simulator's own record of requests. Within a test the commands build on
// each other: what one run leaves in the tool's folder, such as recorded certificates, logs and
// exported files, is what the next run meets. Two tests stop the simulator and start it again with
// the third device showing its other certificate, while the tool's folder stays as it was. The
// order of the commands is therefore part of each test.
constexpr const char* kUtilityPassword = "utility-pw-1";
constexpr const char* kLegacy = "198.18.0.40";
constexpr const char* kModern = "198.18.0.41";
constexpr const char* kRotating = "198.18.0.42";

// Binary mode and stream buffer iterators keep every byte, white space included. A file that
// cannot be opened reads as an empty string, so the comparison in the test fails instead of an
// exception being thrown.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DeviceTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        // The three /32 addresses are those of the devices in config(); the two lists have to stay
        // alike.
        layout.simAddresses = {"198.18.0.2/24", "198.18.0.40/32", "198.18.0.41/32", "198.18.0.42/32"};
        net_ = startTestNetwork(layout, config(false));
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a tool
        // that was not prepared.
        ASSERT_EQ(created.exitCode, 0) << created.err;
        std::filesystem::create_directory(out());
    }

    /// The same certificates across simulator runs; the third device shows its second one when
    /// `rotated`.
    std::string config(bool rotated) const {
        // The certificate folder lies in sim_, which lives as long as the test, so a restarted
        // simulator finds the same folder. With `rotated` true the text ends in
        // "rotatedCert":true}}]}, where the braces close the web part, the device, the list and
        // the document.
        return std::string(R"({"certificates":")") + (sim_.path() / "certificates").string() +
               R"(","devices":[
  {"ip":"198.18.0.40","mac":"00:1A:2B:00:00:40","flags":3,"web":{"legacyTls":true}},
  {"ip":"198.18.0.41","mac":"00:1A:2B:00:00:41","flags":3},
  {"ip":"198.18.0.42","mac":"00:1A:2B:00:00:42","flags":3,"web":{"rotatedCert":)" +
               (rotated ? "true" : "false") + "}}]}";
    }

    // A new object for each call, built on the same folder: whatever lasts between two commands
    // lasts in files_, not in the tool object. It dereferences net_, which must be set by then.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(100));
    }
    std::filesystem::path out() const { return files_.path() / "out"; }
    std::filesystem::path pinFile() const { return files_.path() / "device-certificates"; }

    /// The TLS version of every web request the device answered so far.
    std::vector<std::string> tlsVersionsOf(const std::string& ip) const {
        // One entry per recorded web request, so the size also serves as a request count. On a
        // const Json::Value a missing member reads as null: a line without "web" is passed over,
        // and a request without a TLS version adds an empty string, which fails the comparisons.
        std::vector<std::string> versions;
        for (const Json::Value& line : net_->recordLines()) {
            if (line["web"].asBool() && line["device"].asString() == ip)
                versions.push_back(line["headers"]["tls"].asString());
        }
        return versions;
    }

    std::string eventLog() const {
        std::string all;
        const std::filesystem::path folder = files_.path() / "LOGFILES";
        if (!std::filesystem::is_directory(folder)) return all;
        // The order of directory entries is unspecified, so the joined text suits searches for a
        // single message but not checks of order between files.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) all += readFile(entry.path());
        return all;
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
    TempDir sim_;
};

TEST_F(DeviceTlsTest, EveryWebJobWorksWithATls10DeviceWhileNewerDevicesKeepTheirVersion) {
    // The newer device takes part only in this export; it supplies the requests whose TLS version
    // is checked at the end.
    RunResult r = nimbrel({"export-config", kLegacy, kModern, "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.40  00:1A:2B:00:00:40  Success")) << r.out << r.err;
    const std::filesystem::path exported = out() / "00-1A-2B-00-00-40-config.ini";
    EXPECT_TRUE(readFile(exported).starts_with("[system]\n"));

    // Sends back the file just exported, so this step depends on the export having written it
    // under the MAC address with dashes.
    r = nimbrel({"import-config", "--yes", exported.string(), kLegacy});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = nimbrel({"export-info", kLegacy, "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = nimbrel({"sync-time", kLegacy});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::filesystem::path script = files_.path() / "check.aes";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the tool reads it.
    std::ofstream(script, std::ios::binary) << "script";
    r = nimbrel({"diag", "run", script.string(), kLegacy});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The first query only has to succeed, whatever state it prints; the second one must report
    // idle and two results.
    r = nimbrel({"diag", "status", kLegacy});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = nimbrel({"diag", "status", kLegacy});
    EXPECT_TRUE(has(r.out, "Idle  results 2")) << r.out << r.err;
    r = nimbrel({"diag", "results", kLegacy, "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(out() / "00-1A-2B-00-00-40-diagnostics_2.aes"));
    r = nimbrel({"netinfo", kLegacy});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "ipAddress  lan|ipaddr = 198.18.0.40")) << r.out;

    const std::vector<std::string> legacy = tlsVersionsOf(kLegacy);
    // Without this check the loop below would pass on an empty list, with no request made at all.
    ASSERT_FALSE(legacy.empty());
    for (const std::string& version : legacy) EXPECT_EQ(version, "TLSv1");
    const std::vector<std::string> modern = tlsVersionsOf(kModern);
    ASSERT_FALSE(modern.empty());
    for (const std::string& version : modern) EXPECT_EQ(version, "TLSv1.3");
}

TEST_F(DeviceTlsTest, AChangedCertificateIsRefusedBeforeAnyRequestUntilTrusted) {
    // Both devices are contacted, which leaves two recorded certificates; the list checked further
    // down counts on exactly these two.
    RunResult r = nimbrel({"export-config", kModern, kRotating, "--to", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Recorded at first use, owner only, and in the event log.
    struct stat info {};
    ASSERT_EQ(::stat(pinFile().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // 31 pairs with a colon and one without make 32 bytes, the length of a SHA-256 value.
    const std::regex line("00:1A:2B:00:00:42 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\n");
    std::smatch first;
    const std::string pins = readFile(pinFile());
    ASSERT_TRUE(std::regex_search(pins, first, line)) << pins;
    const std::string recorded = first[1];
    EXPECT_TRUE(has(eventLog(),
                    "00:1A:2B:00:00:42 (198.18.0.42): certificate trusted at first use, SHA-256 " + recorded))
        << eventLog();

    ASSERT_EQ(net_->stopSimulator(), 0) << net_->simulatorErrors();
    ASSERT_EQ(net_->startSimulator(config(true)), "");
    // Counted after the restart, so the comparison below covers only the refused export, whatever
    // the record held before.
    const std::size_t before = tlsVersionsOf(kRotating).size();
    r = nimbrel({"export-config", kModern, kRotating, "--to", out().string()});
    // One refused device makes the whole command fail, though the other device's export succeeds.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.out, "198.18.0.41  00:1A:2B:00:00:41  Success")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.42  00:1A:2B:00:00:42  Device certificate changed")) << r.out;
    // The recorded value holds only hex digits and colons, so it can stand in the pattern
    // unescaped.
    const std::regex both("Device certificate changed: recorded SHA-256 " + recorded +
                          ", presented SHA-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.err, match, both)) << r.err;
    // Copied into strings because the match points into r.err, which the next command replaces.
    const std::string changed = match[0];
    const std::string presented = match[1];
    EXPECT_NE(presented, recorded);
    EXPECT_TRUE(has(eventLog(), "00:1A:2B:00:00:42 (198.18.0.42): " + changed)) << eventLog();
    EXPECT_EQ(tlsVersionsOf(kRotating).size(), before) << "no request may reach the device";

    // Not confirmed (no terminal): nothing changes.
    r = nimbrel({"trust", kRotating});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.out, "recorded   SHA-256 " + recorded)) << r.out;
    EXPECT_TRUE(has(r.out, "presented  SHA-256 " + presented)) << r.out;
    // Compared with the whole file as first read, so a change to the other device's entry would
    // fail too.
    EXPECT_EQ(readFile(pinFile()), pins);

    r = nimbrel({"trust", kRotating, "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = nimbrel({"trust", "--list", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value list;
    std::istringstream in(r.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &list, &errors)) << errors;
    // Still two entries: trusting replaced the recorded certificate of this device and did not add
    // a second one.
    ASSERT_EQ(list.size(), 2u) << r.out;
    EXPECT_EQ(list[1]["mac"].asString(), "00:1A:2B:00:00:42");
    EXPECT_EQ(list[1]["sha256"].asString(), presented);
    r = nimbrel({"export-config", kRotating, "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // The address is given in lower case although it is recorded in upper case, so the command
    // must match it regardless of case. The other device's entry has to survive.
    r = nimbrel({"trust", "--forget", "00:1a:2b:00:00:42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = nimbrel({"trust", "--list"});
    EXPECT_FALSE(has(r.out, "00:1A:2B:00:00:42")) << r.out;
    EXPECT_TRUE(has(r.out, "00:1A:2B:00:00:41  SHA-256 ")) << r.out;
    // Trusting and forgetting are changes the audit trail keeps.
    r = nimbrel({"log", "--device", "00:1a:2b:00:00:42"});
    EXPECT_TRUE(has(r.out, "trust certificate")) << r.out;
    EXPECT_TRUE(has(r.out, "forget certificate")) << r.out;
    // So are the first use and the refused change, with what was seen, in the order they happened.
    r = nimbrel({"log", "--device", "00:1A:2B:00:00:42", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value trail;
    std::istringstream trailText(r.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), trailText, &trail, &errors)) << errors;
    std::vector<std::string> actions;
    for (const Json::Value& entry : trail) actions.push_back(entry["action"].asString());
    // The exact list also shows what leaves no entry: the unconfirmed trust and the export after
    // the new certificate was trusted. The other device's first use is kept out by the filter.
    EXPECT_EQ(actions, (std::vector<std::string>{"certificate first use", "certificate changed",
                                                 "trust certificate", "forget certificate"}))
        << r.out;
    // Fatal, because indexing a non-const Json array past its end would add null entries instead
    // of failing.
    ASSERT_EQ(trail.size(), 4u);
    EXPECT_EQ(trail[0]["detail"].asString(), "SHA-256 " + recorded);
    EXPECT_EQ(trail[0]["ip"].asString(), kRotating);
    EXPECT_EQ(trail[1]["detail"].asString(),
              "recorded SHA-256 " + recorded + ", presented SHA-256 " + presented);
    EXPECT_EQ(trail[1]["outcome"].asString(), "Refused");
}

TEST_F(DeviceTlsTest, ABackupRefusedForAChangedCertificateSaysWhyOnce) {
    // Records the first certificate; without it the backup would meet an unknown device and have
    // nothing to compare.
    RunResult r = nimbrel({"export-config", kRotating, "--to", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(net_->stopSimulator(), 0) << net_->simulatorErrors();
    ASSERT_EQ(net_->startSimulator(config(true)), "");
    r = nimbrel({"backup", kRotating});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The reason must follow "failed: " directly and the line must end after the presented value,
    // so a reason repeated within the line does not match.
    const std::regex once(
        "198\\.18\\.0\\.42  00:1A:2B:00:00:42  failed: Device certificate changed: recorded SHA-256 "
        "((?:[0-9A-F]{2}:){31}[0-9A-F]{2}), presented SHA-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\n");
    EXPECT_TRUE(std::regex_search(r.out, once)) << r.out;
}

}  // namespace
}  // namespace nimbrel::test
