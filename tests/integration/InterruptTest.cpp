// Ctrl-C: during a web job the devices not done yet end "Cancelled", the command says so and exits
// 130 at once instead of dying half-way or waiting for slow devices; a search or look-up stops at
// once; and with no work under way the press ends the tool as the signal would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using Side = TestNetwork::Side;

constexpr const char* kUtilityPassword = "utility-pw-1";

/// The tool in the tool's namespace with its standard error on a terminal of the test's own (so
/// that it shows live progress) and, unless told otherwise, the utility password as its first
/// input line.
class OnTerminal {
  public:
    OnTerminal(const TestNetwork& net, const NimbrelTool& tool, const std::filesystem::path& data,
               const std::vector<std::string>& args, bool givePassword = true)
        : terminal_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!terminal_ || ::grantpt(terminal_.get()) != 0 || ::unlockpt(terminal_.get()) != 0) return;
        const std::string terminalPath = ::ptsname(terminal_.get());
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        ours_ = UniqueFd(pair[0]);
        const UniqueFd theirs(pair[1]);
        const std::string password = givePassword ? std::string(kUtilityPassword) + "\n" : "";
        if (::write(ours_.get(), password.data(), password.size()) != static_cast<long>(password.size()))
            return;
        std::vector<std::string> argv{
            "ip",         "netns",       "exec",     net.namespaceName(Side::Tool), NIMBREL_CLI_PATH,
            "--data-dir", data.string(), "--config", tool.settingsFile().string(),  "--password-stdin"};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<ChildProcess>(
            argv, ChildProcess::Options{.stdio = theirs.get(), .stderrPath = terminalPath.c_str()});
    }

    bool started() const { return process_ != nullptr; }
    ChildProcess& process() { return *process_; }

    /// What the terminal showed until `text` appeared; bounded, so a tool that never shows it
    /// fails the test instead of hanging it.
    std::string waitShown(const std::string& text) {
        std::string shown;
        pollfd fd{terminal_.get(), POLLIN, 0};
        while (shown.find(text) == std::string::npos && ::poll(&fd, 1, 20000) == 1) {
            char buffer[256];
            const auto got = ::read(terminal_.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return shown;
    }

    /// The standard output until it ends or stays quiet for `quiet`.
    std::string readOutput(std::chrono::milliseconds quiet) {
        std::string out;
        pollfd answer{ours_.get(), POLLIN, 0};
        while (::poll(&answer, 1, static_cast<int>(quiet.count())) == 1) {
            char buffer[256];
            const auto got = ::read(ours_.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

  private:
    UniqueFd terminal_;
    UniqueFd ours_;
    std::unique_ptr<ChildProcess> process_;
};

// Every web page of these devices takes a minute: the job is surely under way when it is stopped.
// One is on the tool's subnet; the other is behind a router and is worked on beside the local
// ones, where the stop must reach it as well.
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
        OnTerminal cli(*net, tool, files.path(), {"export-config", c.ip, "--to", out.string()});
        ASSERT_TRUE(cli.started());
        const std::string shown = cli.waitShown(std::string(c.mac) + "  ");
        ASSERT_NE(shown.find(std::string(c.mac) + "  "), std::string::npos)
            << shown << net->simulatorErrors();
        cli.process().signal(SIGINT);
        const auto signalled = std::chrono::steady_clock::now();

        // The pages take a minute: a stop that does not reach the transfer shows as a report that
        // comes only when the page does.
        const std::string report = cli.readOutput(std::chrono::seconds(20));
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_LT(took, std::chrono::seconds(20)) << report;
        EXPECT_EQ(cli.process().wait(), 130) << report;
        EXPECT_NE(report.find(std::string(c.ip) + "  " + c.mac + "  Cancelled"), std::string::npos) << report;
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

// One device on the tool's subnet, named by none of the tests that use it.
std::unique_ptr<TestNetwork> startOneDeviceNetwork() {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32"};
    return startTestNetwork(layout, R"({"devices":[{"ip":"198.18.0.10","mac":"00:1A:2B:00:00:10"}]})");
}

// A search whose requests go out 30 s apart: a Ctrl-C noticed only at the next request would
// keep the command for that long. The plain search, a look-up of a device that never answers
// (which would go on to a broadcast search), a look-up by MAC address and a watch's search stop
// at once (the watch, which runs until Ctrl-C, as its normal end).
TEST(InterruptTest, CtrlCDuringASearchOrALookUpStopsItAtOnce) {
    const auto net = startOneDeviceNetwork();
    if (net == nullptr) GTEST_SKIP() << "no test network here";
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    const RunResult created = tool.prepare("[ZrnSearch]\ncnt=3\nrty=30000\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    struct Case {
        std::vector<std::string> args;
        const char* progress;  // the live line's start
        int status = 130;
    };
    for (const Case& c :
         {Case{{"search"}, "Searching ("}, Case{{"reboot", "198.18.0.99"}, "Looking for 1 device(s)"},
          Case{{"sync-time", "00:1A:2B:00:00:99"}, "Looking for 1 device(s)"},
          Case{{"watch"}, "Searching (", 0}}) {
        SCOPED_TRACE(c.args.front());
        OnTerminal cli(*net, tool, files.path(), c.args);
        ASSERT_TRUE(cli.started());
        const std::string shown = cli.waitShown(c.progress);
        ASSERT_NE(shown.find(c.progress), std::string::npos) << shown;
        cli.process().signal(SIGINT);
        const auto signalled = std::chrono::steady_clock::now();
        const std::string out = cli.readOutput(std::chrono::seconds(25));
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10)) << out;
        EXPECT_EQ(cli.process().wait(), c.status) << out;
    }
}

// Whether `pid` is blocked reading its standard input, looked for up to 20 s.
bool waitReadingStandardInput(pid_t pid) {
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    for (int i = 0; i < 200; ++i) {
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        std::string now;
        std::getline(syscall, now);
        if (now.rfind(reading, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A Ctrl-C while no long work runs (here the tool waits for its password line) ends the tool at
// once, as the signal itself would.
TEST(InterruptTest, CtrlCWhileTheToolWaitsForItsPasswordEndsIt) {
    const auto net = startOneDeviceNetwork();
    if (net == nullptr) GTEST_SKIP() << "no test network here";
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    const RunResult created = tool.prepare("[ZrnSearch]\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    OnTerminal cli(*net, tool, files.path(), {"reboot", "198.18.0.99"}, false);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(waitReadingStandardInput(cli.process().pid()));
    cli.process().signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const std::string out = cli.readOutput(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10)) << out;
    EXPECT_EQ(cli.process().wait(), 130) << out;
}

// Ctrl-C typed at the utility password prompt, where echo is off: the tool ends, and the terminal
// echoes again.
TEST(InterruptTest, CtrlCAtThePasswordPromptLeavesTheTerminalEchoing) {
    const auto net = startOneDeviceNetwork();
    if (net == nullptr) GTEST_SKIP() << "no test network here";
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    const RunResult created = tool.prepare("[ZrnSearch]\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal && ::grantpt(terminal.get()) == 0 && ::unlockpt(terminal.get()) == 0);
    const std::string terminalPath = ::ptsname(terminal.get());
    const std::vector<std::string> words{"env",
                                         "-u",
                                         "NIMBREL_UTILITY_PASSWORD",
                                         "ip",
                                         "netns",
                                         "exec",
                                         net->namespaceName(Side::Tool),
                                         NIMBREL_CLI_PATH,
                                         "--data-dir",
                                         files.path().string(),
                                         "--config",
                                         tool.settingsFile().string(),
                                         "reboot",
                                         "198.18.0.99"};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session of its own whose controlling terminal is ours, as a login shell's child has.
        ::setsid();
        const int side = ::open(terminalPath.c_str(), O_RDWR);
        if (side < 0) ::_exit(126);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(side, fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    std::string shown;
    pollfd fd{terminal.get(), POLLIN, 0};
    while (shown.find("Utility password: ") == std::string::npos && ::poll(&fd, 1, 20000) == 1) {
        char buffer[256];
        const auto got = ::read(terminal.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(shown.find("Utility password: "), std::string::npos) << shown;
    termios asking{};
    ASSERT_EQ(::tcgetattr(terminal.get(), &asking), 0);
    EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the prompt should not echo";

    ASSERT_EQ(::write(terminal.get(), "\x03", 1), 1);  // Ctrl-C, as typed
    int raw = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
        ended = ::waitpid(child, &raw, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &raw, 0);
        FAIL() << "the tool did not end within 10 s of the Ctrl-C";
    }
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw;
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal.get(), &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
}

}  // namespace
}  // namespace nimbrel::test
