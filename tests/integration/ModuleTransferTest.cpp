// A device's configuration through the serial backup module: exported from one simulated device
// onto the simulated module, imported from it into another, and the failures that must stop the
// transfer before a device is touched. The devices live in namespaces the test makes itself; the
// module is a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "protocol/ModuleContainer.h"
#include "support/ChildProcess.h"
#include "support/ModuleSim.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// Given to the prepared tool and, in the Ctrl-C test, written by hand as the first input line;
// both must use the same text.
constexpr const char* kUtilityPassword = "utility-pw-1";
// The first two devices are the source and the target of a transfer. The third refuses logins, so
// an export from it fails before there is anything to send to the module.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20","flags":3},
  {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:21","flags":3},
  {"ip":"198.18.0.24","mac":"00:1A:2B:00:00:24","web":{"misbehave":["rejectLogin"]}}]})";

// A missing file reads as an empty string. The failure test relies on this: a store that was
// absent before and after a run compares equal.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets its own network, tool folder and module folder. The record of requests starts
// empty with the network and grows over the whole test, so checks that a device was left alone
// depend on what ran earlier in that test.
class ModuleTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24", "198.18.0.20/32", "198.18.0.21/32", "198.18.0.24/32"};
        net_ = startTestNetwork(layout, kDevices);
        // `tool()` dereferences `net_`, so nothing below may run without a network.
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        // A fatal failure here keeps Google Test from running the test body, so no test starts
        // with a half-prepared tool.
        ASSERT_EQ(created.exitCode, 0) << created.err;
        std::filesystem::create_directory(out());
        // The tool's work files go here, so that what it leaves behind can be seen.
        std::filesystem::create_directory(tmp());
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    // The environment belongs to the whole process. Without this, later tests and their children
    // would inherit a path into a folder that is deleted with `files_`.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Made anew for each call, but over the same folder and password, so the settings prepared in
    // `SetUp` hold for every run.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(100));
    }

    /// The targets of the web requests the device got, in order.
    std::vector<std::string> webTargetsOf(const std::string& ip) const {
        std::vector<std::string> targets;
        // The record may also hold requests that are not web requests. A key missing from a line
        // reads as null in JsonCpp, and null is false as a boolean, so such lines are passed over.
        for (const Json::Value& line : net_->recordLines()) {
            if (line["web"].asBool() && line["device"].asString() == ip)
                targets.push_back(line["target"].asString());
        }
        return targets;
    }
    // Joins the bodies of every import form the device got, in order. A device that got none gives
    // an empty string, so a search for the expected content then fails.
    std::string importPostBody(const std::string& ip) const {
        std::string body;
        for (const Json::Value& line : net_->recordLines()) {
            if (!line["web"].asBool() || line["device"].asString() != ip ||
                line["target"].asString() != "/forms/web_cfgImport")
                continue;
            const std::string hex = line["bodyHex"].asString();
            // Each pair of hex digits becomes one byte, so "0d0a" gives a carriage return and a
            // line feed. The condition `i + 1 < size` stops before a lone last digit and also
            // copes with an empty body.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return body;
    }
    /// The configuration one device exports to a folder, as the plain export-config gets it.
    std::string exported(const std::string& ip, const std::string& file) {
        const RunResult r = nimbrel({"export-config", ip, "--to", out().string()});
        // Not an ASSERT, which cannot be used in a function that returns a value. After a failed
        // export the comparison made by the caller fails as well.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out() / file);
    }
    std::filesystem::path out() const { return files_.path() / "out"; }
    std::filesystem::path tmp() const { return files_.path() / "tmp"; }
    /// The tool's work folders; the test's own folders may live beside them.
    bool noWorkFilesLeft() const {
        // Goes by the name's prefix and only at the top level of the folder, so anything else
        // placed there does not count as a leftover.
        for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
            if (entry.path().filename().string().starts_with("nimbrel-module.")) return false;
        }
        return true;
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
    // Apart from `files_`, so the simulator's store and the tool's own files never share a folder.
    TempDir moduleDir_;
};

TEST_F(ModuleTransferTest, OneDevicesConfigurationReachesAnotherThroughTheModuleUnchanged) {
    ModuleSim module(moduleDir_.path());
    ASSERT_TRUE(module.ready());

    RunResult r = nimbrel({"export-config", "198.18.0.20", "--to-module", "--port", module.port()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Export success.")) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("sending: [0-9]+/[0-9]+ bytes, [0-9]+ blocks"))) << r.err;
    EXPECT_TRUE(noWorkFilesLeft());
    // Logged in, fetched, logged out.
    const std::vector<std::string> seenByA = webTargetsOf("198.18.0.20");
    ASSERT_FALSE(seenByA.empty());
    EXPECT_NE(std::find(seenByA.begin(), seenByA.end(), "/config.ini"), seenByA.end());
    EXPECT_TRUE(seenByA.back().starts_with("/forms/web_SetLogout?rndnum=")) << seenByA.back();

    const std::string configurationOfA = exported("198.18.0.20", "00-1A-2B-00-00-20-config.ini");
    ASSERT_TRUE(has(configurationOfA, "mac=00:1A:2B:00:00:20\n"));
    const std::string stored = readFile(module.store());
    const UnpackedConfiguration unpacked =
        unpackConfiguration(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
    ASSERT_FALSE(unpacked.error.has_value());
    EXPECT_EQ(std::string(unpacked.configuration.begin(), unpacked.configuration.end()), configurationOfA);

    r = nimbrel({"import-config", "--yes", "--from-module", "--port", module.port(), "198.18.0.21"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Import success\n198.18.0.21  00:1A:2B:00:00:21  Success")) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("receiving: [0-9]+ bytes, [0-9]+ blocks"))) << r.err;
    EXPECT_TRUE(noWorkFilesLeft());
    // The form carried A's file byte for byte, and B now exports it as its own.
    EXPECT_TRUE(has(importPostBody("198.18.0.21"),
                    "Content-Type: application/octet-stream\r\n\r\n" + configurationOfA + "\r\n"));
    EXPECT_EQ(exported("198.18.0.21", "00-1A-2B-00-00-21-config.ini"), configurationOfA);
}

TEST_F(ModuleTransferTest, FailuresStopBeforeAnyDeviceIsTouched) {
    struct Case {
        const char* name;
        std::vector<std::string> misbehave;
        bool stored;  // the module holds A's configuration
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        const char* untouched;  // a device that must have had no web request
    };
    const Case cases[] = {
        {"import from a module that does not answer",
         {"--misbehave", "noResetAnswer"},
         true,
         {"import-config", "--yes", "--from-module", "198.18.0.21"},
         1,
         "Tessel-Module RS232 Fail: Receive reset kestrel error!",
         "198.18.0.21"},
        {"import of a corrupt container",
         {"--misbehave", "corruptContainer"},
         true,
         {"import-config", "--yes", "--from-module", "198.18.0.21"},
         1,
         "Tessel-Module RS232 Fail: File check sum error!",
         "198.18.0.21"},
        {"export of two devices",
         {},
         false,
         {"export-config", "198.18.0.20", "198.18.0.21", "--to-module"},
         2,
         "You cannot select more than one device when the target is Tessel-Module RS232.",
         "198.18.0.20"},
        {"export to a module that does not answer",
         {"--misbehave", "noResetAnswer"},
         false,
         {"export-config", "198.18.0.20", "--to-module"},
         1,
         "Tessel-Module RS232 Fail: Receive reset kestrel error!",
         "198.18.0.21"},
        {"export from a device that refuses the login",
         {},
         false,
         {"export-config", "198.18.0.24", "--to-module"},
         1,
         "Login failed.",
         "198.18.0.21"},
    };
    // Each case names a device no earlier case has talked to.
    const std::string configuration = "[system]\nmodel=ZR-5000\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.stored) {
            const PackedConfiguration packed = packConfiguration(
                std::span(reinterpret_cast<const std::uint8_t*>(configuration.data()), configuration.size()));
            std::ofstream(dir.path() / "module-store", std::ios::binary)
                .write(reinterpret_cast<const char*>(packed.container.data()),
                       static_cast<long>(packed.container.size()));
        }
        ModuleSim module(dir.path(), c.misbehave);
        ASSERT_TRUE(module.ready());
        const std::string before = readFile(dir.path() / "module-store");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", module.port()});
        const RunResult r = nimbrel(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_TRUE(webTargetsOf(c.untouched).empty());
        EXPECT_EQ(readFile(dir.path() / "module-store"), before);
        EXPECT_TRUE(noWorkFilesLeft());
    }
}

TEST_F(ModuleTransferTest, CtrlCStopsTheTransferAndLeavesNoWorkFile) {
    // A port with no module behind it: the tool waits for the reset answer until it is stopped.
    const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0);
    const std::string port = ::ptsname(master.get());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);  // the tool's standard input and output
    const std::string password = std::string(kUtilityPassword) + "\n";
    ASSERT_EQ(::write(ours.get(), password.data(), password.size()), static_cast<long>(password.size()));

    ChildProcess cli(
        {"ip", "netns", "exec", net_->namespaceName(Side::Tool), NIMBREL_CLI_PATH, "--data-dir",
         files_.path().string(), "--config", (files_.path() / "nimbrel.conf").string(), "--password-stdin",
         "import-config", "--yes", "--from-module", "--port", port, "198.18.0.21"},
        {.stdio = theirs.get(), .captureStderr = true});
    theirs = UniqueFd();
    // The reset code shows the transfer has begun; the wait is bounded so a tool that never gets
    // there fails the test instead of hanging it.
    std::string reset;
    pollfd fd{master.get(), POLLIN, 0};
    while (reset.size() < 2 && ::poll(&fd, 1, 60000) == 1) {
        char byte = 0;
        if (::read(master.get(), &byte, 1) != 1) break;
        reset += byte;
    }
    EXPECT_EQ(reset, std::string("\xdc\x01", 2));
    cli.signal(SIGINT);
    const std::string err = cli.readAll();
    EXPECT_EQ(cli.wait(), 130) << err;
    EXPECT_TRUE(has(err, "Tessel-Module RS232 Fail: ")) << err;
    EXPECT_TRUE(has(err, "(interrupted)")) << err;
    EXPECT_TRUE(noWorkFilesLeft());
    EXPECT_TRUE(webTargetsOf("198.18.0.21").empty());
}

}  // namespace
}  // namespace nimbrel::test
