#include "cli/PasswordInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "cli/InterruptWatch.h"
#include "platform/UniqueFd.h"

namespace nimbrel::cli {

namespace {

std::optional<std::string> readLine(int fd) {
    std::string line;
    char c;
    while (true) {
        // Reading single bytes leaves whatever follows the line feed in the input for later
        // readers.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) return std::nullopt;
        // Input that ends without a line feed still counts as a line, unless nothing was read at
        // all.
        if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> readPassword(const std::string& prompt, bool fromStdin) {
    if (fromStdin) return readLine(STDIN_FILENO);
    const UniqueFd terminalFd(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!terminalFd) return std::nullopt;
    const int tty = terminalFd.get();
    termios saved{};
    const bool terminal = ::tcgetattr(tty, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // Ctrl-C at the prompt still ends the program, but not with the terminal left silent.
    const InterruptWatch giveEchoBack([tty, &saved, terminal] {
        if (terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
        (void)::write(tty, "\n", 1);
        endProgramAsInterrupted();
    });
    (void)::write(tty, prompt.data(), prompt.size());
    auto line = readLine(tty);
    if (terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)::write(tty, "\n", 1);
    return line;
}

bool confirmOnTerminal(const std::string& question) {
    if (::isatty(STDIN_FILENO) == 0) return false;
    const UniqueFd terminalFd(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!terminalFd) return false;
    const std::string prompt = question + " [y/N] ";
    (void)::write(terminalFd.get(), prompt.data(), prompt.size());
    const auto line = readLine(terminalFd.get());
    // Anything else, such as an empty line, "YES" or the end of input, counts as no.
    return line && (*line == "y" || *line == "Y" || *line == "yes");
}

}  // namespace nimbrel::cli
