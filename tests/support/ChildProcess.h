#pragma once
// A program the test starts with an argument vector: its standard output (and error, when asked)
// come back through a pipe, it can be given a descriptor as its standard input and output, and it
// is killed and reaped when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::test {

class ChildProcess {
  public:
    struct Options {
        int stdio = -1;                    // becomes stdin and stdout when >= 0
        bool captureStderr = false;        // else stderr is inherited
        const char* workDir = nullptr;     // else the test's own
        const char* stderrPath = nullptr;  // stderr goes to this file (wins over captureStderr)
    };

    ChildProcess(const std::vector<std::string>& argv, Options options) {
        // Built before fork: the child of a threaded process may not allocate.
        std::vector<char*> args;
        for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (options.stdio >= 0) {
                ::dup2(options.stdio, 0);
                ::dup2(options.stdio, 1);
                if (options.captureStderr) ::dup2(pipeFds[1], 2);
            } else {
                ::dup2(pipeFds[1], 1);
                if (options.captureStderr) ::dup2(pipeFds[1], 2);
            }
            if (options.stderrPath != nullptr) {
                const int file = ::open(options.stderrPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (file < 0) ::_exit(126);
                ::dup2(file, 2);
            }
            if (options.workDir != nullptr && ::chdir(options.workDir) != 0) ::_exit(126);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        out_ = ::fdopen(pipeFds[0], "r");
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next line of its output (without the newline); nothing at the end of the output.
    std::optional<std::string> readLine() {
        char* line = nullptr;
        std::size_t capacity = 0;
        const auto length = ::getline(&line, &capacity, out_);
        std::optional<std::string> result;
        if (length >= 0)
            result = std::string(line, static_cast<std::size_t>(length) - (line[length - 1] == '\n' ? 1 : 0));
        std::free(line);
        return result;
    }
    /// The rest of its output, up to its end.
    std::string readAll() {
        std::string all;
        while (auto line = readLine()) all += *line + "\n";
        return all;
    }
    pid_t pid() const { return pid_; }
    /// Sends it `number` while it runs.
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }
    /// Waits for it to end; its exit status, or 128 + the signal that ended it.
    int wait() {
        if (pid_ <= 0) return status_;
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::FILE* out_ = nullptr;
};

/// True when `program` is found on the PATH.
inline bool haveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto end = rest.find(':', start);
        const std::string folder =
            rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace nimbrel::test
