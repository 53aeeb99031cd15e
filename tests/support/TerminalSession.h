#pragma once
// A program in a session of its own whose controlling terminal, standard input, output and error
// are a pseudo-terminal of the test's: what a person at a terminal sees and types.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace nimbrel::test {

class TerminalSession {
  public:
    explicit TerminalSession(const std::vector<std::string>& words)
        : terminal_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!terminal_ || ::grantpt(terminal_.get()) != 0 || ::unlockpt(terminal_.get()) != 0) return;
        const std::string path = ::ptsname(terminal_.get());
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            ::setsid();
            const int side = ::open(path.c_str(), O_RDWR);
            if (side < 0) ::_exit(126);
            for (int fd = 0; fd <= 2; ++fd) ::dup2(side, fd);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TerminalSession() {
        if (child_ > 0 && !status_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return child_ > 0; }

    /// Everything shown so far, read until `text` appears; bounded, so a program that never
    /// shows it fails the test instead of hanging it.
    const std::string& waitShown(const std::string& text) {
        pollfd fd{terminal_.get(), POLLIN, 0};
        while (shown_.find(text) == std::string::npos && ::poll(&fd, 1, 30000) == 1 && readSome()) {
        }
        return shown_;
    }

    void type(const std::string& text) { (void)::write(terminal_.get(), text.data(), text.size()); }

    /// The exit status once the program ended (what it showed meanwhile is kept); nothing when it
    /// did not end within `limit`.
    std::optional<int> wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int raw = 0;
            if (::waitpid(child_, &raw, WNOHANG) == child_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            pollfd fd{terminal_.get(), POLLIN, 0};
            if (::poll(&fd, 1, 100) == 1 && !readSome())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    const std::string& shown() const { return shown_; }

  private:
    bool readSome() {
        char buffer[512];
        const auto got = ::read(terminal_.get(), buffer, sizeof buffer);
        if (got <= 0) return false;
        shown_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    UniqueFd terminal_;
    pid_t child_ = -1;
    std::optional<int> status_;
    std::string shown_;
};

}  // namespace nimbrel::test
