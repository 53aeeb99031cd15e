// Downloads from devices that send too much or too slowly: every kind of file has its limit, a
// request its deadline, and a diagnostics export its number of files; against simulated devices
// inside namespaces the test makes itself, with the limits set small.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

constexpr const char* kUtilityPassword = "utility-pw-1";

// A megabyte for every file; files that never end; files at two bytes a second; a device naming
// 999999999 diagnostic results; a plain device.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20","web":{"fileBytes":1048576}},
  {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:21","web":{"misbehave":["endlessDownload"]}},
  {"ip":"198.18.0.22","mac":"00:1A:2B:00:00:22","web":{"misbehave":["trickleDownload"]}},
  {"ip":"198.18.0.23","mac":"00:1A:2B:00:00:23","web":{"diagResults":999999999,"diagRunningPolls":0}},
  {"ip":"198.18.0.24","mac":"00:1A:2B:00:00:24"}]})";

constexpr const char* kSettings =
    "[ZrnSearch]\ncnt=1\ncon_t=5\n"
    "[Web]\nmaxConfigSize=65536\nmaxInfoSize=65536\nmaxDiagResultSize=65536\nmaxDiagResults=3\n"
    "requestTimeout=3\n";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24",  "198.18.0.20/32", "198.18.0.21/32",
                               "198.18.0.22/32", "198.18.0.23/32", "198.18.0.24/32"};
        net_ = startTestNetwork(layout, kDevices);
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare(kSettings);
        ASSERT_EQ(created.exitCode, 0) << created.err;
        std::filesystem::create_directory(out());
    }

    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args) {
        return tool().run(args, std::nullopt, std::chrono::seconds(60));
    }
    std::filesystem::path out() const { return files_.path() / "out"; }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

TEST_F(DownloadLimitsTest, AFileTooLargeTooLongOrTooSlowFailsThatDeviceAndLeavesNothing) {
    struct Case {
        const char* what;
        const char* command;
        const char* ip;
        const char* line;   // the device's status line
        const char* error;  // why, on the error stream
    };
    const Case cases[] = {
        {"a configuration over its limit", "export-config", "198.18.0.20",
         "198.18.0.20  00:1A:2B:00:00:20  Too large",
         "198.18.0.20: File larger than 65536 bytes (setting [Web] maxConfigSize)"},
        {"device information over its limit", "export-info", "198.18.0.20",
         "198.18.0.20  00:1A:2B:00:00:20  Too large",
         "198.18.0.20: File larger than 65536 bytes (setting [Web] maxInfoSize)"},
        {"a configuration without end", "export-config", "198.18.0.21",
         "198.18.0.21  00:1A:2B:00:00:21  Too large",
         "198.18.0.21: File larger than 65536 bytes (setting [Web] maxConfigSize)"},
        {"a configuration at two bytes a second", "export-config", "198.18.0.22",
         "198.18.0.22  00:1A:2B:00:00:22  Timeout",
         "198.18.0.22: No complete answer within 3 s (setting [Web] requestTimeout)"},
    };
    for (const Case& c : cases) {
        const RunResult r = nimbrel({c.command, c.ip, "--to", out().string()});
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << c.what << "\n" << r.out;
        EXPECT_TRUE(has(r.err, c.error)) << c.what << "\n" << r.err;
        // Neither the file nor its temporary is left.
        EXPECT_TRUE(filesIn(out()).empty()) << c.what;
    }
    // Files within the limits still pass.
    const RunResult r = nimbrel({"export-config", "198.18.0.24", "--to", out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesIn(out()), std::vector<std::string>{"00-1A-2B-00-00-24-config.ini"});
}

TEST_F(DownloadLimitsTest, ADiagnosticsExportFetchesABoundedNumberAndReportsTheRest) {
    const std::filesystem::path script = files_.path() / "check.aes";
    std::ofstream(script, std::ios::binary) << "script";
    ASSERT_EQ(nimbrel({"diag", "run", script.string(), "198.18.0.23"}).exitCode, 0);

    RunResult r = nimbrel({"diag", "results", "198.18.0.23", "--to", out().string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.23  00:1A:2B:00:00:23  Too large")) << r.out;
    EXPECT_TRUE(has(r.err,
                    "The device names 999999999 result files; 3 were fetched (setting [Web] "
                    "maxDiagResults), 999999996 stay on the device"))
        << r.err;
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"00-1A-2B-00-00-23-diagnostics_1.aes",
                                                        "00-1A-2B-00-00-23-diagnostics_2.aes",
                                                        "00-1A-2B-00-00-23-diagnostics_3.aes"}));
    // What was fetched was deleted on the device; the rest is still there for the next run.
    r = nimbrel({"diag", "status", "198.18.0.23"});
    EXPECT_TRUE(has(r.out, "Idle  results 999999996")) << r.out << r.err;

    // Deleting them is bounded the same way.
    r = nimbrel({"diag", "delete", "198.18.0.23"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.23  00:1A:2B:00:00:23  Too large")) << r.out;
    EXPECT_TRUE(has(r.err, "3 were deleted (setting [Web] maxDiagResults), 999999993 stay on the device"))
        << r.err;
    r = nimbrel({"diag", "status", "198.18.0.23"});
    EXPECT_TRUE(has(r.out, "Idle  results 999999993")) << r.out << r.err;
}

}  // namespace
}  // namespace nimbrel::test
