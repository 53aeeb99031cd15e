#pragma once
// Runs test code inside a network namespace of its own, so nothing touches the host's interfaces or
// routes. The namespace holds "lo" up and "dummy0" up with 198.18.0.1/24. The code runs in a forked
// child and reports its failures as text; the parent turns that into the test's outcome.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace nimbrel::test {

struct CommandOutput {
    int status = -1;  // exit code; -1 when it could not be started, was killed or ran out of time
    std::string out;
    std::string err;
};

namespace detail {

// Reads the pipes until all reach end of file or the deadline passes. False on time-out.
inline bool drain(std::vector<std::pair<int, std::string*>> pipes,
                  std::chrono::steady_clock::time_point deadline) {
    while (!pipes.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::vector<pollfd> fds;
        for (const auto& [fd, sink] : pipes) fds.push_back(pollfd{fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                pipes[i].second->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipes.erase(pipes.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

// Waits for the child; kills it first when `timedOut`. Returns the exit code or -1.
inline int reap(pid_t pid, bool timedOut) {
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

/// Runs a program found on PATH with an argument vector, never through a shell, capturing its output.
inline CommandOutput runCommand(const std::vector<std::string>& argv,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    CommandOutput result;
    int out[2];
    int err[2];
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        const bool done = detail::drain({{out[0], &result.out}, {err[0], &result.err}},
                                        std::chrono::steady_clock::now() + limit);
        result.status = detail::reap(pid, !done);
    }
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

/// Collects failed checks inside the namespace, where GoogleTest's assertions cannot report.
class Checks {
  public:
    bool expect(bool ok, const std::string& what) {
        if (!ok) failures_ += what + '\n';
        return ok;
    }
    const std::string& failures() const { return failures_; }

  private:
    std::string failures_;
};

/// Adds a link for tests: a dummy where the kernel has them, else one end of a veth pair whose peer
/// is "<name>p" (brought up too, so the link has carrier).
inline bool addTestLink(const std::string& name) {
    if (runCommand({"ip", "link", "add", name, "type", "dummy"}).status == 0) return true;
    return runCommand({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"}).status == 0 &&
           runCommand({"ip", "link", "set", name + "p", "up"}).status == 0;
}

/// The interface index `ip` reports for `name`, or 0.
inline int linkIndex(const std::string& name) {
    const auto shown = runCommand({"ip", "-o", "link", "show", "dev", name});
    if (shown.status != 0) return 0;
    try {
        return std::stoi(shown.out);
    } catch (...) {
        return 0;
    }
}

struct NetnsRun {
    bool available = false;  // false: no namespace could be made (not root); the test should skip
    bool passed = false;
    std::string report;
};

/// Runs `body` in a fresh network namespace. `body` returns the text of its failures, empty on success.
inline NetnsRun runInPrivateNetns(const std::function<std::string()>& body,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    constexpr int kUnavailable = 77;
    NetnsRun run;
    if (::geteuid() != 0) {
        run.report = "needs root to create a network namespace";
        return run;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        run.report = "pipe failed";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        std::string text;
        int code = 0;
        if (::unshare(CLONE_NEWNET) != 0) {
            text = "unshare(CLONE_NEWNET) failed";
            code = kUnavailable;
        } else {
            Checks setup;
            const auto step = [&](const std::vector<std::string>& argv) {
                const auto ran = runCommand(argv);
                std::string line;
                for (const auto& arg : argv) line += arg + ' ';
                return setup.expect(ran.status == 0, "setup failed: " + line + ran.err);
            };
            const bool ready = step({"ip", "link", "set", "lo", "up"}) &&
                               setup.expect(addTestLink("dummy0"), "setup failed: cannot add dummy0") &&
                               step({"ip", "addr", "add", "198.18.0.1/24", "dev", "dummy0"}) &&
                               step({"ip", "link", "set", "dummy0", "up"});
            text = ready ? body() : setup.failures();
            code = text.empty() ? 0 : 1;
        }
        for (std::string_view rest = text; !rest.empty();) {
            const ssize_t put = ::write(report[1], rest.data(), rest.size());
            if (put <= 0 && errno != EINTR) break;
            if (put > 0) rest.remove_prefix(static_cast<std::size_t>(put));
        }
        ::_exit(code);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        run.report = "fork failed";
        return run;
    }
    const bool done = detail::drain({{report[0], &run.report}}, std::chrono::steady_clock::now() + limit);
    ::close(report[0]);
    const int code = detail::reap(pid, !done);
    if (!done) run.report += "\nthe namespace child ran out of time";
    run.available = code != kUnavailable;
    run.passed = code == 0;
    return run;
}

}  // namespace nimbrel::test
