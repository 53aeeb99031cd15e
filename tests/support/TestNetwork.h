#pragma once
// Two network namespaces per test, joined by a veth pair: the tool's side (veth0) and the
// simulator's side (veth1). Nothing here touches the host's own interfaces, addresses or routes;
// every address must lie in 198.18.0.0/15.

#include <json/json.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace nimbrel::test {

struct RunResult {
    int exitCode = -1;  // 128 + signal number when the program was killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

class TestNetwork {
  public:
    enum class Side { Tool, Simulator };
    /// Unavailable: the machine cannot make namespaces (not root, no `ip netns`), so tests skip.
    /// Broken: namespaces could be made but setting them up failed, so tests fail.
    enum class State { Ready, Unavailable, Broken };

    struct Layout {
        std::vector<std::string> toolAddresses{"198.18.0.1/24"};  // on veth0
        // On veth1: the simulator's own address, then every simulated device address, as /32 or
        // with its own prefix so that devices of other subnets can answer.
        std::vector<std::string> simAddresses{"198.18.0.2/24"};
    };

    explicit TestNetwork(const Layout& layout);
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    State state() const { return state_; }
    /// Why the network is not ready.
    const std::string& problem() const { return problem_; }
    const std::string& namespaceName(Side side) const { return side == Side::Tool ? toolNs_ : simNs_; }
    /// A fresh folder for the test's files, removed with the network.
    const std::filesystem::path& workDir() const { return work_.path(); }

    /// Runs `argv` (argv[0] a path) inside the namespace, without a shell; kills it after `timeout`.
    /// `input`, when given, is its standard input.
    RunResult run(Side side, const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                  const std::optional<std::string>& input = std::nullopt) const;
    /// Runs `body` on a fresh thread that has entered the namespace; nothing else of the process
    /// moves. Sockets it makes stay in that namespace and may be used from any thread afterwards.
    /// Returns an error text, empty when `body` ran.
    std::string runInside(Side side, const std::function<void()>& body) const;

    /// Writes the configuration to a file and starts nimbrel-devsim in the simulator's namespace
    /// with a record and a ready file; waits (bounded) until it is ready. Returns an error text,
    /// empty on success.
    std::string startSimulator(const std::string& configJson);
    /// Stops the simulator with SIGTERM (SIGKILL if it does not stop); returns its exit code,
    /// -1 when none runs.
    int stopSimulator();
    /// One parsed JSON value per line the simulator recorded so far.
    std::vector<Json::Value> recordLines() const;
    /// What the simulator wrote to its standard error.
    std::string simulatorErrors() const;

  private:
    bool setUp(const Layout& layout);
    bool ip(const std::vector<std::string>& args, bool unavailableOnFailure = false);
    bool addAddresses(const std::string& ns, const std::string& device,
                      const std::vector<std::string>& cidrs);
    /// Gives each simulated device's MAC a link of its own on the simulator's side, so frames
    /// the tool sends to a device's hardware address (it pins them before it connects) arrive.
    std::string addDeviceLinks(const std::string& configJson);

    TempDir work_;
    State state_ = State::Broken;
    std::string problem_;
    std::string toolNs_;
    std::string simNs_;
    bool toolCreated_ = false;
    bool simCreated_ = false;
    pid_t simulator_ = -1;
    bool deviceLinksAdded_ = false;
    mutable int inputCount_ = 0;  // once per network: a restarted simulator keeps its devices
};

/// For fixtures: builds the network and starts the simulator. Null when the test cannot go on; it
/// has then been marked skipped (no namespaces on this machine) or failed.
std::unique_ptr<TestNetwork> startTestNetwork(const TestNetwork::Layout& layout,
                                              const std::string& simulatorConfig);

}  // namespace nimbrel::test
