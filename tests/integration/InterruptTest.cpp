// Ctrl-C during a web job: the devices not done yet end "Cancelled", the command says so and
// exits 130 at once instead of dying half-way or waiting for slow devices.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using Side = TestNetwork::Side;

constexpr const char* kUtilityPassword = "utility-pw-1";

// Every web page of these devices takes a minute: the job is surely under way when it is stopped.
// One is on the tool's subnet and is worked on by the job's own thread; the other is behind a
// router and gets a thread of its own, which the stop must reach as well.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:30","web":{"delayMs":60000}},
  {"ip":"198.18.5.30","mac":"00:1A:2B:00:00:31","gateway":"198.18.5.1","web":{"delayMs":60000}}]})";

TEST(InterruptTest, CtrlCDuringAWebJobCancelsTheDeviceAtOnceAndLeavesNoFile) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.30/32", "198.18.5.30/24"};
    const auto net = startTestNetwork(layout, kDevices);
    if (net == nullptr) GTEST_SKIP() << "no test network here";
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    const RunResult created = tool.prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    struct Case {
        const char* where;
        const char* ip;
        const char* mac;
    };
    for (const Case& c : {Case{"on the subnet", "198.18.0.30", "00:1A:2B:00:00:30"},
                          Case{"behind a router", "198.18.5.30", "00:1A:2B:00:00:31"}}) {
        SCOPED_TRACE(c.where);
        const auto out = files.path() / (std::string("out-") + c.ip);
        std::filesystem::create_directory(out);

        // Standard error on a terminal, so that the tool shows each device's status as it moves:
        // its first status line ("Wait", or already "Running" on a slow machine) says the job has
        // begun.
        const UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(terminal && ::grantpt(terminal.get()) == 0 && ::unlockpt(terminal.get()) == 0);
        const std::string terminalPath = ::ptsname(terminal.get());
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        const std::string password = std::string(kUtilityPassword) + "\n";
        ASSERT_EQ(::write(ours.get(), password.data(), password.size()), static_cast<long>(password.size()));
        ChildProcess cli({"ip", "netns", "exec", net->namespaceName(Side::Tool), NIMBREL_CLI_PATH,
                          "--data-dir", files.path().string(), "--config", tool.settingsFile().string(),
                          "--password-stdin", "export-config", c.ip, "--to", out.string()},
                         {.stdio = theirs.get(), .stderrPath = terminalPath.c_str()});
        theirs = UniqueFd();

        // Bounded: a tool that never starts the job fails the test instead of hanging it.
        const std::string begun = std::string(c.mac) + "  ";
        std::string shown;
        pollfd fd{terminal.get(), POLLIN, 0};
        while (shown.find(begun) == std::string::npos && ::poll(&fd, 1, 60000) == 1) {
            char buffer[256];
            const auto got = ::read(terminal.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        ASSERT_NE(shown.find(begun), std::string::npos) << shown << net->simulatorErrors();
        cli.signal(SIGINT);
        const auto signalled = std::chrono::steady_clock::now();

        // The pages take a minute: a stop that does not reach the transfer shows as a report that
        // comes only when the page does.
        std::string report;
        pollfd answer{ours.get(), POLLIN, 0};
        while (::poll(&answer, 1, 20000) == 1) {
            char buffer[256];
            const auto got = ::read(ours.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            report.append(buffer, static_cast<std::size_t>(got));
        }
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_LT(took, std::chrono::seconds(20)) << report;
        EXPECT_EQ(cli.wait(), 130) << report;
        EXPECT_NE(report.find(std::string(c.ip) + "  " + c.mac + "  Cancelled"), std::string::npos) << report;
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

}  // namespace
}  // namespace nimbrel::test
