/*
 * Opens a terminal device for exclusive use, puts it in raw mode with the wanted line settings and
 * moves bytes through a non-blocking descriptor. A port has to be opened first, since the other
 * operations work on the descriptor that open stores. Waiting is done in poll, which watches the
 * port together with a stop descriptor, so a stop request can end a wait. Failures leave their
 * text in error_. Two free functions stand apart from the port: one reads line settings from text,
 * the other lists the ports present.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <system_error>

namespace nimbrel {
namespace {

// Decides which rates are supported, for parseSerialLine as well as configure; a new rate needs
// adding only here.
std::optional<speed_t> speedConstant(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return std::nullopt;
    }
}

// Reads errno, so it has to be called before another system call can overwrite it.
std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<SerialLine> parseSerialLine(const std::string& text) {
    // The three settings after the rate come together or not at all: "115200 7e2" gives 115200, 7,
    // 'E' and 2, while "9600" alone matches too.
    static const std::regex form(R"(^(\d+)(?:\s+([5-8])([NEOneo])([12]))?$)");
    std::smatch match;
    if (!std::regex_match(text, match, form)) return std::nullopt;
    SerialLine line;
    // The pattern does not limit the number of digits, so stoi can still throw when the rate does
    // not fit an int.
    try {
        line.baud = std::stoi(match[1].str());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!speedConstant(line.baud)) return std::nullopt;
    // Without this group the data bits, parity and stop bits keep the defaults of SerialLine.
    if (match[2].matched) {
        line.dataBits = match[2].str()[0] - '0';
        line.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(match[3].str()[0])));
        line.stopBits = match[4].str()[0] - '0';
    }
    return line;
}

bool SerialPort::open(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the controlling terminal of the process.
    fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) {
        error_ = systemError(path.c_str());
        return false;
    }
    // Makes further opens of this terminal fail for ordinary processes. Without the claim the port
    // is not used at all.
    if (::ioctl(fd_.get(), TIOCEXCL) != 0) {
        error_ = systemError("TIOCEXCL");
        fd_.reset();
        return false;
    }
    return true;
}

void SerialPort::close() {
    // The claim lives on the terminal, not on our descriptor: a port that another holder keeps
    // open would stay closed to everyone else after us.
    if (fd_) ::ioctl(fd_.get(), TIOCNXCL);
    fd_.reset();
}

bool SerialPort::configure(const SerialLine& line) {
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) {
        error_ = systemError("tcgetattr");
        return false;
    }
    const auto speed = speedConstant(line.baud);
    // The data bits index the sizes table below, so their range has to be checked first.
    if (!speed || line.dataBits < 5 || line.dataBits > 8) {
        error_ = "unsupported line settings";
        return false;
    }
    ::cfmakeraw(&settings);
    // The old bits must go before new ones are set: the size is a field of several bits, and
    // OR-ing onto an earlier value would mix the two.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Eight data bits pick sizes[3], CS8. CLOCAL ignores the modem control lines and CREAD turns
    // the receiver on.
    settings.c_cflag |= sizes[line.dataBits - 5] | CLOCAL | CREAD;
    if (line.parity == 'E') settings.c_cflag |= PARENB;
    if (line.parity == 'O') settings.c_cflag |= PARENB | PARODD;
    if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // The two speed calls change only the local structure; tcsetattr applies everything at once,
    // without waiting for pending output.
    if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0 ||
        ::tcsetattr(fd_.get(), TCSANOW, &settings) != 0) {
        error_ = systemError("tcsetattr");
        return false;
    }
    return true;
}

bool SerialPort::flush(bool input, bool output) {
    // Flushing discards bytes: received ones not yet read, or written ones not yet sent.
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(fd_.get(), which) != 0) {
        error_ = systemError("tcflush");
        return false;
    }
    return true;
}

SerialPort::Wait SerialPort::waitReadable(int timeoutMs, const WakeFd& stop) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;  // the wait starts again: a stop also signals the fd
        if (ready < 0) {
            error_ = systemError("poll");
            return Wait::Failed;
        }
        if (ready == 0) return Wait::TimedOut;
        // Looked at before the port, so a stop wins even when data is waiting; that data stays
        // unread.
        if (fds[1].revents != 0) return Wait::Stopped;
        if (fds[0].revents & POLLIN) return Wait::Ready;
        // Neither a stop nor data is left here, so poll woke for an error or hang-up alone. With
        // POLLIN set as well, the wait reports Ready first.
        error_ = "the port hung up";
        return Wait::Failed;
    }
}

long SerialPort::readAvailable(std::uint8_t* buffer, std::size_t max) {
    for (;;) {
        const auto got = ::read(fd_.get(), buffer, max);
        if (got > 0) return got;
        if (got == 0) {
            // Non-blocking reads of an empty line fail with EAGAIN; 0 is the end of the line.
            error_ = "the port hung up";
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        error_ = systemError("read");
        return -1;
    }
}

// Returns true once the system has accepted every byte, which may be before they have left the
// port. After false, part of the data may already be out.
bool SerialPort::writeAll(std::span<const std::uint8_t> bytes, const WakeFd& stop) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            // A write may take only part: if 6 of 10 bytes are accepted, the next round offers the
            // remaining 4 from offset 6.
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = systemError("write");
            return false;
        }
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        // Reached when the port takes no more for now. There is no time limit: the wait lasts
        // until there is room, a stop or an error.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error_ = systemError("poll");
            return false;
        }
        if (fds[1].revents != 0) {
            error_ = "stopped";
            return false;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            error_ = "the port hung up";
            return false;
        }
    }
    return true;
}

std::vector<std::string> listSerialPorts() {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code ec;
    std::vector<std::string> stable;
    // A missing directory sets ec and gives an empty range, so the list simply stays empty.
    for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec))
        stable.push_back(entry.path().string());
    std::sort(stable.begin(), stable.end());
    // The by-id names go first. The device nodes follow, so one device can appear under both
    // names.
    ports.insert(ports.end(), stable.begin(), stable.end());

    std::vector<std::string> nodes;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        const bool serialName = name.starts_with("ttyUSB") || name.starts_with("ttyACM") ||
                                name.starts_with("ttyS") || name.starts_with("ttyAMA") ||
                                name.starts_with("rfcomm");
        if (!serialName) continue;
        // Most ttyS nodes are placeholders with no UART behind them; a real one has a device.
        std::error_code missing;
        if (name.starts_with("ttyS") && !fs::exists(entry.path() / "device" / "driver", missing)) continue;
        if (name.starts_with("ttyS")) {
            // The platform "serial8250" driver owns the placeholders; a port it claimed has a
            // known UART type other than 0.
            std::error_code typeError;
            const auto typeFile = entry.path() / "type";
            if (fs::exists(typeFile, typeError)) {
                std::FILE* file = std::fopen(typeFile.c_str(), "r");
                // Type stays 0 when the file cannot be opened or holds no number, and the port is
                // then left out. A port without a type file is kept.
                int type = 0;
                if (file != nullptr) {
                    if (std::fscanf(file, "%d", &type) != 1) type = 0;
                    std::fclose(file);
                }
                if (type == 0) continue;
            }
        }
        nodes.push_back("/dev/" + name);
    }
    // Directory order is unspecified, so the names are sorted; the order is by text, which puts
    // ttyS10 before ttyS2.
    std::sort(nodes.begin(), nodes.end());
    ports.insert(ports.end(), nodes.begin(), nodes.end());
    return ports;
}

}  // namespace nimbrel
