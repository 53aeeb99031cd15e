// The utility password, the device login list and `nimbrel sweep` against simulated devices whose
// logins differ, inside namespaces the test makes itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

constexpr const char* kUtilityPassword = "utility-pw";

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The whole line of `text` that holds `needle`, without its line break.
std::string lineWith(const std::string& text, const std::string& needle) {
    const auto at = text.find(needle);
    if (at == std::string::npos) return {};
    const auto start = text.rfind('\n', at);
    const auto begin = start == std::string::npos ? 0 : start + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

/// Sets an environment variable for the programs the test starts, and takes it away again.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnvironment() { ::unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
};

class CredentialSweepTest : public ::testing::Test {
  protected:
    bool bringUp(const TestNetwork::Layout& layout, const std::string& simulatorConfig) {
        // An empty settings file of its own: the defaults, and nothing of the machine's.
        std::ofstream(files_.path() / "nimbrel.conf").flush();
        net_ = startTestNetwork(layout, simulatorConfig);
        return net_ != nullptr;
    }

    std::vector<std::string> tool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{NIMBREL_CLI_PATH, "--data-dir", files_.path().string(), "--config",
                                      (files_.path() / "nimbrel.conf").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    /// Runs a command that contacts no device, outside the namespaces, with `input` on its
    /// standard input.
    RunResult runWithInput(const std::vector<std::string>& argv, const std::string& input) const {
        const auto in = net_->workDir() / "stdin";
        const auto out = net_->workDir() / "stdout";
        const auto err = net_->workDir() / "stderr";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        RunResult result;
        const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return result;
        int status = 0;
        for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
            if (waited >= 20000) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(out);
        result.err = readText(err);
        return result;
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

TEST_F(CredentialSweepTest, SweepLogsInWithTheStoredLoginAndWithTheDefaultLogin) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32"};
    // Only its stored login opens the first device; the second takes the shipped default logins.
    const std::string config = R"({"devices":[
      {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01","logins":[{"user":"root","password":"pw-1234"}]},
      {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:02"}]})";
    if (!bringUp(layout, config)) return;

    const RunResult first = runWithInput(tool({"logins", "list"}), "");
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_NE(first.err.find("password set' first"), std::string::npos) << first.err;

    const RunResult created = runWithInput(tool({"password", "set", "--password-stdin"}),
                                           std::string(kUtilityPassword) + "\n" + kUtilityPassword + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const RunResult added = runWithInput(tool({"--password-stdin", "logins", "add", "00:1A:2B:00:00:01",
                                               "--user", "root", "--ip", "198.18.0.10", "--password-stdin"}),
                                         std::string(kUtilityPassword) + "\npw-1234\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.err.find("Save OK."), std::string::npos);
    EXPECT_EQ(added.out.find("pw-1234"), std::string::npos);

    {
        // A wrong utility password stops the command before anything goes out.
        ScopedEnvironment wrong("NIMBREL_UTILITY_PASSWORD", "not-the-one");
        const RunResult refused = net_->run(Side::Tool, tool({"sweep", "--retry-count", "1"}), 30s);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("Password is incorrect."), std::string::npos) << refused.err;
        EXPECT_TRUE(net_->recordLines().empty()) << "a device was contacted";
    }
    {
        ScopedEnvironment right("NIMBREL_UTILITY_PASSWORD", kUtilityPassword);
        const RunResult swept = net_->run(Side::Tool, tool({"sweep", "--retry-count", "1"}), 60s);
        ASSERT_FALSE(swept.timedOut);
        EXPECT_EQ(swept.exitCode, 0) << swept.out << swept.err;
        for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"}) {
            EXPECT_TRUE(lineWith(swept.out, mac).ends_with("Login success")) << swept.out;
        }
        EXPECT_NE(swept.out.find("Sweep closed: every device has finished its login"), std::string::npos)
            << swept.out;
        EXPECT_EQ(swept.err.find(kUtilityPassword), std::string::npos);
    }

    EXPECT_EQ(net_->stopSimulator(), 0) << net_->simulatorErrors();
    std::vector<std::string> accepted;
    for (const Json::Value& line : net_->recordLines()) {
        if (!line.isMember("login")) continue;
        const std::string device = line["device"].asString();
        // A device with an entry of its own is tried with that entry only.
        if (device == "198.18.0.10") {
            EXPECT_EQ(line["login"].asString(), "accepted");
        }
        if (line["login"].asString() == "accepted") {
            accepted.push_back(device + " " + line["user"].asString());
        }
    }
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), "198.18.0.10 root"), accepted.end());
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), "198.18.0.11 admin"), accepted.end());
}

TEST_F(CredentialSweepTest, RefusedLoginEndsAsLoginFailInEveryStateLineTheTableAndTheClosingLine) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32"};
    const std::string config = R"({"devices":[
      {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"},
      {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","misbehave":["rejectLogin"]}]})";
    if (!bringUp(layout, config)) return;
    const RunResult created = runWithInput(tool({"password", "set", "--password-stdin"}),
                                           std::string(kUtilityPassword) + "\n" + kUtilityPassword + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    ScopedEnvironment right("NIMBREL_UTILITY_PASSWORD", kUtilityPassword);
    const RunResult swept = net_->run(Side::Tool, tool({"sweep", "--retry-count", "1"}), 60s);
    ASSERT_FALSE(swept.timedOut);
    EXPECT_EQ(swept.exitCode, 1) << swept.out << swept.err;
    EXPECT_TRUE(lineWith(swept.out, "00:1A:2B:00:00:01").ends_with("Login success")) << swept.out;
    EXPECT_TRUE(lineWith(swept.out, "00:1A:2B:00:00:02").ends_with("Login fail")) << swept.out;
    EXPECT_NE(swept.out.find("(1 logged in, 1 login failed)"), std::string::npos) << swept.out;
    EXPECT_EQ(swept.out.find("time-out"), std::string::npos) << swept.out;

    // Piped, every device's states follow each other line by line and end where the table ends.
    for (const auto& [mac, last] : {std::pair<std::string, std::string>{"00:1A:2B:00:00:01", "Login success"},
                                    {"00:1A:2B:00:00:02", "Login fail"}}) {
        std::vector<std::string> states;
        std::istringstream lines(swept.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(mac) != std::string::npos) states.push_back(line.substr(line.rfind("  ") + 2));
        }
        ASSERT_FALSE(states.empty()) << swept.err;
        EXPECT_EQ(states.front(), "Login init") << swept.err;
        EXPECT_EQ(states.back(), last) << swept.err;
        EXPECT_EQ(std::adjacent_find(states.begin(), states.end()), states.end()) << swept.err;
    }

    // The same outcome as one JSON document.
    const RunResult json = net_->run(Side::Tool, tool({"sweep", "--retry-count", "1", "--json"}), 60s);
    EXPECT_EQ(json.exitCode, 1) << json.err;
    Json::Value report;
    std::istringstream in(json.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &report, nullptr)) << json.out;
    ASSERT_EQ(report["devices"].size(), 2u) << json.out;
    EXPECT_EQ(report["devices"][1]["mac"].asString(), "00:1A:2B:00:00:02");
    EXPECT_EQ(report["devices"][1]["status"].asString(), "Login fail");
    EXPECT_FALSE(report["devices"][1]["ok"].asBool());
    EXPECT_TRUE(report["devices"][0]["ok"].asBool());
}

}  // namespace
}  // namespace nimbrel::test
