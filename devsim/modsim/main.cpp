// nimbrel-modsim: plays the serial backup module on a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "devsim/modsim/ModuleSimulator.h"
#include "platform/FileReplace.h"
#include "platform/UniqueFd.h"

namespace {

using namespace nimbrel;

constexpr const char* kUsage =
    "Usage: nimbrel-modsim --link PATH [--store FILE] [--ready-file FILE] [--misbehave WHAT]... [--1k]\n"
    "  --link PATH        a symbolic link to the module's port (a pseudo-terminal), made here\n"
    "  --store FILE       the stored container: read at start when present, written on a store\n"
    "  --ready-file FILE  written (the port's path) once the port is open; the path also goes\n"
    "                     to standard output\n"
    "  --misbehave WHAT   noResetAnswer, shiftedAck, byteAfterConnect, corruptContainer, cutTransfer,\n"
    "                     lineNoise\n"
    "  --1k               send 1024-byte XMODEM blocks\n";

// A signal handler may portably write a volatile sig_atomic_t, so it sets this flag and leaves the
// cleanup to the main loop.
volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) {
    stopSignal = 1;
}

// Sends everything or returns false with errno from the failed call. The descriptor is
// non-blocking, so a write may take a part, for example 600 of 1000 bytes, and the next round
// starts at offset 600; on a full buffer it sleeps in poll until there is room. An empty vector
// succeeds without a system call.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Returns 2 for a bad command line, before anything is created, and 1 when setup, a write or the
// poll fails. A stop by signal gives 0.
int run(int argc, char** argv) {
    std::string link;
    std::string store;
    std::string readyFile;
    modsim::ModuleBehaviour behaviour;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in the usage text. Misbehaviours add up when the option is repeated, while a repeated
        // path replaces the earlier one.
        const bool hasValue = i + 1 < argc;
        if (word == "--link" && hasValue) {
            link = argv[++i];
        } else if (word == "--store" && hasValue) {
            store = argv[++i];
        } else if (word == "--ready-file" && hasValue) {
            readyFile = argv[++i];
        } else if (word == "--1k") {
            behaviour.use1k = true;
        } else if (word == "--misbehave" && hasValue) {
            const std::string what = argv[++i];
            if (what == "noResetAnswer")
                behaviour.noResetAnswer = true;
            else if (what == "shiftedAck")
                behaviour.shiftedAck = true;
            else if (what == "byteAfterConnect")
                behaviour.byteAfterConnect = true;
            else if (what == "corruptContainer")
                behaviour.corruptContainer = true;
            else if (what == "cutTransfer")
                behaviour.cutTransfer = true;
            else if (what == "lineNoise")
                behaviour.lineNoise = true;
            else {
                std::cerr << "unknown misbehaviour '" << what << "'\n" << kUsage;
                return 2;
            }
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (link.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    std::vector<std::uint8_t> stored;
    if (!store.empty()) {
        std::ifstream file(store, std::ios::binary);
        // A store file that can't be opened is no error: the module starts with an empty
        // container, and the file is created by the first completed store.
        if (file) stored.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The order counts: the slave side can't be opened until grantpt and unlockpt have succeeded
    // on the master.
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        std::cerr << "nimbrel-modsim: no pseudo-terminal: " << std::strerror(errno) << '\n';
        return 1;
    }
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    const std::string port = ::ptsname(master.get());
    // Held open so the master never sees a hang-up between the host's sessions; raw from the
    // start so nothing is echoed back before the host configures the line.
    UniqueFd slave(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios raw{};
    if (!slave || ::tcgetattr(slave.get(), &raw) != 0) {
        std::cerr << "nimbrel-modsim: " << port << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave.get(), TCSANOW, &raw) != 0) {
        std::cerr << "nimbrel-modsim: tcsetattr: " << std::strerror(errno) << '\n';
        return 1;
    }
    ::unlink(link.c_str());
    // symlink refuses an existing name, so a link left from an earlier run had to go first. The
    // link appears after the line is raw, so a host that opens it at once already finds the right
    // settings.
    if (::symlink(port.c_str(), link.c_str()) != 0) {
        std::cerr << "nimbrel-modsim: " << link << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    // Written after the link is in place, so whoever waits for this file can open the link as soon
    // as it shows up.
    if (!readyFile.empty() && !replaceFileWhole(readyFile, port)) {
        std::cerr << "nimbrel-modsim: cannot write " << readyFile << '\n';
        return 1;
    }
    // The port's name on standard output tells a waiting parent that the module is there.
    std::cout << port << std::endl;
    struct sigaction action {};
    // The flags stay zero, without SA_RESTART, so a signal during the wait makes poll return with
    // EINTR and the loop gets to test the flag.
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    modsim::ModuleSimulator module(behaviour, std::move(stored));
    int status = 0;
    // Each round first sends what the previous one produced, then waits. Replies queued by receive
    // or timeout therefore need no write of their own, and the wait belongs to the phase the
    // module is in after sending.
    while (!stopSignal) {
        if (!writeAll(master.get(), module.takeOutput())) {
            std::cerr << "nimbrel-modsim: write: " << std::strerror(errno) << '\n';
            status = 1;
            break;
        }
        pollfd in{master.get(), POLLIN, 0};
        // A wait of -1 blocks until the host sends something or a signal comes.
        const int ready = ::poll(&in, 1, module.waitMs());
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal: the loop condition decides
            status = 1;
            break;
        }
        // Reached when the full wait passed in silence. Every arrival starts the wait anew, so a
        // dead line revives after 2000 ms without a byte, not 2000 ms after it died.
        if (ready == 0) {
            module.timeout();
            continue;
        }
        std::uint8_t buffer[4096];
        const auto got = ::read(master.get(), buffer, sizeof buffer);
        // Linux reports EIO on a master while no slave is open; like the other two, it is retried
        // and doesn't end the program.
        if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) continue;
        if (got <= 0) break;
        // Comparing the count, not the contents, also notices a store of the very same bytes. The
        // file is replaced before the next round sends the replies queued by receive, so they
        // reach the host after the save was tried.
        const int before = module.storeCount();
        module.receive(std::span(buffer, static_cast<std::size_t>(got)));
        if (module.storeCount() != before && !store.empty()) {
            const auto& bytes = module.stored();
            if (!replaceFileWhole(
                    store, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
                // A failed save is reported and the loop goes on: the new container stays in
                // memory and later reads still get it.
                std::cerr << "nimbrel-modsim: cannot write " << store << '\n';
            }
        }
    }
    ::unlink(link.c_str());
    // All exits from the loop pass through the unlink above, so no link to a vanished terminal
    // stays behind.
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
