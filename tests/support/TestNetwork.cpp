/*
 * Builds two network namespaces joined by a veth pair, one for the tool and one for the device
 * simulator, and runs programs inside them. The constructor does the set-up through the ip program
 * and leaves the outcome in state_ and problem_; startSimulator and runInside refuse to work
 * unless the state is Ready. Short commands go through runProcess, which collects output under a
 * time limit, while the simulator is spawned to keep running and signals readiness with a file.
 * startSimulator, runInside and addDeviceLinks return an empty string for success. The destructor
 * stops the simulator before it deletes the namespaces.
 */
#include "support/TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace nimbrel::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSetupCommandTimeout = 10s;
constexpr auto kSimulatorReadyTimeout = 10s;
constexpr auto kSimulatorStopTimeout = 3s;

std::string findExecutable(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    // With no candidate executable the first path is returned anyway, so the later spawn fails
    // with a message that names it.
    return *candidates.begin();
}

const std::string& ipPath() {
    static const std::string path = findExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    return path;
}

const std::string& sysctlPath() {
    static const std::string path = findExecutable({"/usr/sbin/sysctl", "/sbin/sysctl", "/usr/bin/sysctl"});
    return path;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention for signals: a process ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The pointers borrow the strings' storage, so `argv` must stay alive and unchanged until the
// spawn call has returned. The closing null is what ends the list for posix_spawn.
std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    p.reserve(argv.size() + 1);
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

/// RAII holder of the spawn file actions and attributes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Own process group, so a time-out kill reaches whatever the program started.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        // Group 0 means a new group numbered like the child's own pid, which is why the kills
        // elsewhere can address the group as -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        // A child inherits the blocked signals of the thread that spawns it. Starting with none
        // blocked makes sure that SIGTERM can reach the simulator.
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        // Programs read end of file at once instead of taking input from the test's own terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

/// Waits for `pid` until `deadline`; the exit code, or nothing if it is still running.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exitCodeOf(status);
        // An error other than an interruption, such as the child having been reaped already,
        // counts as ended with code -1, so the loop can't spin on it.
        if (r < 0 && errno != EINTR) return -1;
        // The deadline is looked at after waitpid, so even a deadline already past gets one try at
        // collecting the child.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

/// Runs `argv` directly (no shell), collecting both outputs, killed after `timeout`.
RunResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const std::string& inputFile = {}) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of other children. A stray copy of a write end
    // would hold back the end of file that the read loop waits for. The child still gets its
    // outputs, because the dup2 copies don't carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        result.err = "pipe failed";
        return result;
    }
    pid_t pid = -1;
    int spawnError = 0;
    {
        SpawnSetup setup;
        posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], STDERR_FILENO);
        if (!inputFile.empty()) {
            // File actions run in the order they were added, so this open replaces the /dev/null
            // that SpawnSetup put on standard input.
            posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, inputFile.c_str(), O_RDONLY, 0);
        }
        std::vector<char*> args = argvPointers(argv);
        spawnError = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends had to be closed first: while it held them, the pipes would not
    // reach end of file.
    if (spawnError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = "cannot start " + argv[0] + ": " + std::strerror(spawnError);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the pipes not yet at end of file. Both are read in one loop, because a program that
    // fills one pipe while the parent waits on the other would block for good.
    int open = 2;
    bool killed = false;
    Clock::time_point drainDeadline{};
    while (open > 0) {
        const Clock::time_point now = Clock::now();
        if (!killed && now >= deadline) {
            ::kill(-pid, SIGKILL);
            // The flag keeps the kill to a single time and switches the loop from the run's
            // deadline to the 2 second drain deadline, during which output already written is
            // still collected.
            killed = true;
            result.timedOut = true;
            drainDeadline = now + 2s;
        }
        // A grandchild that escaped the kill may hold the pipes; stop reading after a while.
        if (killed && now >= drainDeadline) break;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>((killed ? drainDeadline : deadline) - now);
        // The extra millisecond rounds up: with 0.4 ms left the count is 0, and poll(0) would spin
        // until the deadline instead of sleeping through it.
        const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(wait.count(), 0) + 1));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop,
                // and the clean-up below won't close it again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here only when the loop was left early, by the drain deadline or a
    // failed poll.
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    // Closed outputs don't mean the program has ended, so it gets a fresh wait of up to `timeout`.
    // A killed one only has to be collected, for which 5 seconds are allowed.
    const std::optional<int> code = waitUntil(pid, Clock::now() + (killed ? 5s : timeout));
    if (!code) {
        ::kill(-pid, SIGKILL);
        result.timedOut = true;
        // The exit code is normally 137 after this kill, or -1 if the process could not be
        // collected. Callers should test timedOut to tell a time-out from a program's own failure.
        result.exitCode = waitUntil(pid, Clock::now() + 5s).value_or(-1);
    } else {
        result.exitCode = *code;
    }
    return result;
}

bool insideTestRange(const std::string& cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string::npos) return false;
    const std::string prefix = cidr.substr(slash + 1);
    // The digit and length checks come before stoi, which would otherwise throw on text such as
    // "/x" or on a number too large for int.
    if (prefix.empty() || prefix.size() > 2 || prefix.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(prefix) > 32) {
        return false;
    }
    // The mask 0xfffe0000 keeps the top 15 bits. 198.18 is 0xc612 and 198.19 is 0xc613, which both
    // mask to 0xc612; 198.20 is 0xc614 and stays different.
    in_addr a{};
    if (::inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &a) != 1) return false;
    // 198.18.0.0/15
    return (ntohl(a.s_addr) & 0xfffe0000U) == 0xc6120000U;
}

// A file that can't be opened reads as an empty string, which callers take as nothing to show.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Numbers the networks of this process. Together with the pid it keeps names apart between
// networks of one test program and between programs running side by side.
std::atomic<int> networkCounter{0};

}  // namespace

TestNetwork::TestNetwork(const Layout& layout) {
    const int n = ++networkCounter;
    // The first network of process 4242 gets nmb4242t1 for the tool and nmb4242s1 for the
    // simulator.
    toolNs_ = "nmb" + std::to_string(::getpid()) + "t" + std::to_string(n);
    simNs_ = "nmb" + std::to_string(::getpid()) + "s" + std::to_string(n);
    // A failed set-up does not throw: the object exists, and its destructor removes whatever was
    // created, so callers must look at the state before using it.
    if (setUp(layout)) state_ = State::Ready;
}

TestNetwork::~TestNetwork() {
    // A simulator that stops badly, or a test that failed against it, shows what the simulator
    // said: a sanitizer report or a crash there explains the tool's failures, and its files go
    // with the network.
    const bool running = simulator_ > 0;
    // Stopping comes before the error file is read, so the file includes what the simulator wrote
    // while shutting down. It also returns -1 when none was running, hence the separate `running`.
    const int code = stopSimulator();
    // A simulator that crashed unnoticed is caught here too, and fails a test whose own checks all
    // passed.
    if (running && code != 0) {
        ADD_FAILURE() << "the simulator ended with " << code << "; its error output:\n" << simulatorErrors();
    } else if (::testing::Test::HasFailure()) {
        if (const std::string errors = simulatorErrors(); !errors.empty())
            std::cerr << "--- the simulator's error output ---\n" << errors << "---\n";
    }
    // Deleting a namespace removes its end of the veth pair, and with it the other end.
    if (toolCreated_) runProcess({ipPath(), "netns", "del", toolNs_}, kSetupCommandTimeout);
    // The flags limit the deletion to namespaces this object really added, after a set-up that
    // stopped halfway too.
    if (simCreated_) runProcess({ipPath(), "netns", "del", simNs_}, kSetupCommandTimeout);
}

bool TestNetwork::ip(const std::vector<std::string>& args, bool unavailableOnFailure) {
    std::vector<std::string> argv{ipPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = runProcess(argv, kSetupCommandTimeout);
    if (r.exitCode == 0) return true;
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    problem_ = command + " failed (" + std::to_string(r.exitCode) + "): " + r.err;
    // Unavailable makes startTestNetwork skip the test and Broken makes it fail, so the flag
    // belongs on commands whose failure means that the machine can't offer namespaces.
    state_ = unavailableOnFailure ? State::Unavailable : State::Broken;
    return false;
}

bool TestNetwork::addAddresses(const std::string& ns, const std::string& device,
                               const std::vector<std::string>& cidrs) {
    if (cidrs.empty()) return true;
    // One batch call, so thousands of addresses cost one process.
    const std::filesystem::path batch = workDir() / (ns + "-addresses.batch");
    {
        std::ofstream out(batch);
        for (const std::string& cidr : cidrs) out << "address add " << cidr << " dev " << device << '\n';
        if (!out) {
            problem_ = "cannot write " + batch.string();
            return false;
        }
    }
    // The batch runs inside `ns`. A failing line makes ip exit with an error, which is reported
    // with the batch file's name rather than the address.
    return ip({"-n", ns, "-batch", batch.string()});
}

namespace {

// The MACs the simulator's devices answer from, once each: the listed ones (the header's where a
// device's header carries another), then the generated ones (three prefix bytes, then a count
// from 1).
std::vector<std::string> deviceMacs(const Json::Value& config) {
    // A plain list with a search keeps the configuration's order and drops repeats among the
    // listed devices.
    std::vector<std::string> macs;
    for (const Json::Value& device : config["devices"]) {
        std::string mac =
            device.isMember("headerMac") ? device["headerMac"].asString() : device["mac"].asString();
        // Upper case makes "0a:1b" and "0A:1B" the same address. The cast is needed because
        // toupper is undefined for negative char values.
        for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
    }
    const Json::Value& generate = config["generate"];
    // "generate" may be one object or an array of them; both are brought to one list, which stays
    // empty when the key is absent.
    std::vector<Json::Value> blocks;
    if (generate.isArray()) {
        for (const Json::Value& block : generate) blocks.push_back(block);
    } else if (generate.isObject()) {
        blocks.push_back(generate);
    }
    for (const Json::Value& block : blocks) {
        const std::string prefix = block["macPrefix"].asString();
        const unsigned count = block["count"].asUInt();
        // The count fills the last three bytes, highest first: with prefix "02:00:00", i = 300
        // (0x12C) gives "02:00:00:00:01:2C".
        for (unsigned i = 1; i <= count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s:%02X:%02X:%02X", prefix.c_str(), (i >> 16) & 0xff,
                          (i >> 8) & 0xff, i & 0xff);
            macs.push_back(text);
        }
    }
    return macs;
}

}  // namespace

// Gives each device MAC a macvlan link of its own on top of veth1, so the simulator's namespace
// accepts frames for that address and can send from it. Needs the veth pair to exist already.
std::string TestNetwork::addDeviceLinks(const std::string& configJson) {
    Json::Value config;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(configJson);
    // A configuration the simulator will refuse anyway needs no links; it reports the problem.
    if (!Json::parseFromStream(reader, in, &config, &errors) || !config.isObject()) return {};
    const std::filesystem::path batch = workDir() / "device-links.batch";
    {
        std::ofstream out(batch);
        int n = 0;
        // Devices that share a MAC address share its link.
        const std::vector<std::string> macs = deviceMacs(config);
        // The set drops addresses that both a listed device and a generated block use, and sorts
        // them, so dm0 belongs to the lowest address in text order.
        for (const std::string& mac : std::set<std::string>(macs.begin(), macs.end())) {
            const std::string name = "dm" + std::to_string(n++);
            // bcqueuelen 0: without it every broadcast reaches the simulator once more per link.
            out << "link add link veth1 name " << name << " address " << mac
                << " type macvlan mode private bcqueuelen 0\n";
            out << "link set " << name << " up\n";
        }
        if (!out) return "cannot write " + batch.string();
    }
    // ip() has changed state_ as well, so after this failure a further startSimulator is refused
    // as not ready.
    if (!ip({"-n", simNs_, "-batch", batch.string()})) return "cannot add the device links: " + problem_;
    return {};
}

bool TestNetwork::setUp(const Layout& layout) {
    if (::geteuid() != 0) {
        state_ = State::Unavailable;
        problem_ = "network namespaces need root";
        return false;
    }
    // Addresses are checked before anything is created, so a bad layout leaves nothing behind on
    // the machine.
    for (const auto* list : {&layout.toolAddresses, &layout.simAddresses}) {
        for (const std::string& cidr : *list) {
            if (!insideTestRange(cidr)) {
                problem_ = "address " + cidr + " is not a prefixed address inside 198.18.0.0/15";
                return false;
            }
        }
    }
    // Adding the namespaces is the step that a restricted machine such as a container may forbid,
    // so failure here counts as unavailable. Each flag is set straight after its own success, so
    // the destructor knows what to delete.
    if (!ip({"netns", "add", toolNs_}, true)) return false;
    toolCreated_ = true;
    if (!ip({"netns", "add", simNs_}, true)) return false;
    simCreated_ = true;

    for (const std::string& ns : {toolNs_, simNs_}) {
        if (!ip({"-n", ns, "link", "set", "lo", "up"})) return false;
        // Set before the veth exists, so its ends inherit the defaults: no IPv6 chatter, and no
        // reverse-path filter, which would drop answers from devices of other subnets.
        if (!ip({"netns", "exec", ns, sysctlPath(), "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                 "net.ipv6.conf.default.disable_ipv6=1", "net.ipv4.conf.all.rp_filter=0",
                 "net.ipv4.conf.default.rp_filter=0"})) {
            return false;
        }
    }
    // The order matters: the pair must exist before its ends can take addresses, and both ends
    // come up last. The peer veth1 is created directly in the simulator's namespace. The chain
    // stops at the first failure, leaving that step's problem in place.
    return ip({"-n", toolNs_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns",
               simNs_}) &&
           addAddresses(toolNs_, "veth0", layout.toolAddresses) &&
           addAddresses(simNs_, "veth1", layout.simAddresses) &&
           ip({"-n", toolNs_, "link", "set", "veth0", "up"}) &&
           ip({"-n", simNs_, "link", "set", "veth1", "up"});
}

RunResult TestNetwork::run(Side side, const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                           const std::optional<std::string>& input) const {
    std::vector<std::string> full{ipPath(), "netns", "exec", namespaceName(side)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::string inputFile;
    if (input) {
        // Input goes through a numbered file, so successive runs don't overwrite each other's, and
        // a large input can't block the loop that reads the outputs. An empty string still gives
        // an empty file, while no input at all means /dev/null.
        inputFile = (workDir() / ("stdin-" + std::to_string(++inputCount_))).string();
        std::ofstream out(inputFile, std::ios::binary);
        out << *input;
    }
    return runProcess(full, timeout, inputFile);
}

// Runs `body` on a thread moved into the side's namespace and waits for it to finish. Sockets
// opened there stay in that namespace after the thread has ended, so the test can go on using
// them. `body` must not throw, because an exception leaving a thread ends the program.
std::string TestNetwork::runInside(Side side, const std::function<void()>& body) const {
    if (state_ != State::Ready) return "network not ready: " + problem_;
    const std::string path = "/run/netns/" + namespaceName(side);
    const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return "cannot open " + path + ": " + std::strerror(errno);
    std::string error;
    // A thread's network namespace is its own, so only this short-lived thread ever moves.
    std::jthread inside([&] {
        // On failure `body` is not run at all, since it would otherwise act on the machine's real
        // network.
        if (::setns(ns, CLONE_NEWNET) != 0) {
            error = std::string("setns: ") + std::strerror(errno);
            return;
        }
        body();
    });
    // The join must come before `error` is read and the descriptor closed, as the thread uses both
    // by reference.
    inside.join();
    ::close(ns);
    return error;
}

std::string TestNetwork::startSimulator(const std::string& configJson) {
    if (state_ != State::Ready) return "network not ready: " + problem_;
    if (simulator_ > 0) return "a simulator is already running";
    const std::filesystem::path config = workDir() / "devsim-config.json";
    const std::filesystem::path ready = workDir() / "devsim.ready";
    // A ready file left by an earlier simulator would end the wait below before the new one is
    // listening.
    std::filesystem::remove(ready);
    {
        std::ofstream out(config);
        out << configJson;
        if (!out) return "cannot write " + config.string();
    }
    // The links belong to the namespace and outlive a simulator, so a restart must not add them
    // again under the same names. Later configurations therefore work with the links made for the
    // first.
    if (!deviceLinksAdded_) {
        if (std::string error = addDeviceLinks(configJson); !error.empty()) return error;
        deviceLinksAdded_ = true;
    }
    const std::vector<std::string> argv{ipPath(),
                                        "netns",
                                        "exec",
                                        simNs_,
                                        NIMBREL_DEVSIM_PATH,
                                        "--config",
                                        config.string(),
                                        "--record",
                                        (workDir() / "devsim-record.jsonl").string(),
                                        "--ready-file",
                                        ready.string()};
    const std::string outPath = (workDir() / "devsim.out").string();
    const std::string errPath = (workDir() / "devsim.err").string();
    int spawnError = 0;
    {
        SpawnSetup setup;
        // Output goes to files because nobody reads from the simulator while a test runs; a full
        // pipe would stall it. Truncating means that the errors shown are those of the latest
        // start.
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args = argvPointers(argv);
        spawnError =
            ::posix_spawn(&simulator_, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    }
    if (spawnError != 0) {
        // The pid is unspecified after a failed spawn, and a positive leftover would make
        // stopSimulator signal some unrelated process.
        simulator_ = -1;
        return std::string("cannot start the simulator: ") + std::strerror(spawnError);
    }
    const Clock::time_point deadline = Clock::now() + kSimulatorReadyTimeout;
    while (!std::filesystem::exists(ready)) {
        int status = 0;
        // An early exit is reported at once instead of after the full 10 seconds. waitpid has
        // collected the child by then, so its pid may be reused and has to be forgotten.
        if (::waitpid(simulator_, &status, WNOHANG) == simulator_) {
            simulator_ = -1;
            return "the simulator exited with " + std::to_string(exitCodeOf(status)) + ": " +
                   simulatorErrors();
        }
        if (Clock::now() >= deadline) {
            // Stopping first lets the simulator's last words reach the error file before it is
            // read for the message.
            stopSimulator();
            return "the simulator did not get ready: " + simulatorErrors();
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

int TestNetwork::stopSimulator() {
    if (simulator_ <= 0) return -1;
    const pid_t pid = simulator_;
    // Cleared before the signals go out, so a second stop does nothing and returns -1, and a new
    // simulator can be started afterwards.
    simulator_ = -1;
    ::kill(pid, SIGTERM);
    // SIGTERM goes to the one process, which has 3 seconds to end in its own way. After that the
    // whole group is killed, which normally gives 137.
    if (const auto code = waitUntil(pid, Clock::now() + kSimulatorStopTimeout)) return *code;
    ::kill(-pid, SIGKILL);
    return waitUntil(pid, Clock::now() + 5s).value_or(-1);
}

std::vector<Json::Value> TestNetwork::recordLines() const {
    std::vector<Json::Value> lines;
    std::ifstream in(workDir() / "devsim-record.jsonl");
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Each line yields one entry in file order, so a position in the result matches a line of the
    // record. A missing file gives an empty list.
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errors;
        // An unreadable line stays a null value, which any check on its fields then reports.
        reader->parse(line.data(), line.data() + line.size(), &v, &errors);
        lines.push_back(std::move(v));
    }
    return lines;
}

// May be called while the simulator runs, and then returns what it has written so far.
std::string TestNetwork::simulatorErrors() const {
    return readFile(workDir() / "devsim.err");
}

// Returns a started network, or null once the skip or failure has been recorded. Neither ends the
// calling test, so the caller must return when it gets null.
std::unique_ptr<TestNetwork> startTestNetwork(const TestNetwork::Layout& layout,
                                              const std::string& simulatorConfig) {
    auto net = std::make_unique<TestNetwork>(layout);
    if (net->state() == TestNetwork::State::Unavailable) {
        // GTEST_SKIP contains a return without a value, which would not compile in a function that
        // returns a pointer. The lambda gives it a void function to return from.
        [&] { GTEST_SKIP() << net->problem(); }();
        return nullptr;
    }
    if (net->state() != TestNetwork::State::Ready) {
        ADD_FAILURE() << net->problem();
        return nullptr;
    }
    if (const std::string error = net->startSimulator(simulatorConfig); !error.empty()) {
        ADD_FAILURE() << error;
        // Leaving here destroys `net`, which removes the namespaces; the error text was copied out
        // beforehand and doesn't depend on them.
        return nullptr;
    }
    return net;
}

}  // namespace nimbrel::test
