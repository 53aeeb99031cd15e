#pragma once
// A serial line through termios: opened exclusively, raw, at a chosen speed and framing. Every
// wait is poll(2) on the port beside a WakeFd, so a stop request ends it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

namespace nimbrel {

struct SerialLine {
    int baud = 115200;
    int dataBits = 8;   // 5 to 8
    char parity = 'N';  // 'N', 'E' or 'O'
    int stopBits = 1;   // 1 or 2
};

/// "115200", "115200 8N1" or "9600 7E2"; nothing when the text is not such a line.
std::optional<SerialLine> parseSerialLine(const std::string& text);

class SerialPort {
  public:
    enum class Wait { Ready, TimedOut, Stopped, Failed };

    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    /// Opens `path` for reading and writing without making it our controlling terminal, and
    /// claims it (TIOCEXCL) so no other program opens it while we talk. False with `error()`.
    bool open(const std::string& path);
    /// Raw mode with the line's speed and framing; no flow control.
    bool configure(const SerialLine& line);
    /// Drops what is waiting to be read (`input`) and what is not yet sent (`output`).
    bool flush(bool input, bool output);
    /// Gives up the claim and closes.
    void close();
    bool isOpen() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const std::string& error() const { return error_; }

    /// Waits until a byte can be read, `timeoutMs` runs out or `stop` fires.
    Wait waitReadable(int timeoutMs, const WakeFd& stop);
    /// Whatever is waiting, up to `max` bytes, without blocking; -1 on a read error.
    long readAvailable(std::uint8_t* buffer, std::size_t max);
    /// Writes every byte, waiting for room as needed; false on an error or a stop.
    bool writeAll(std::span<const std::uint8_t> bytes, const WakeFd& stop);

  private:
    UniqueFd fd_;
    std::string error_;
};

/// The serial ports this system has: stable names under /dev/serial/by-id first, then the
/// /dev/tty* nodes of serial drivers (ttyS* only when a device stands behind them).
std::vector<std::string> listSerialPorts();

}  // namespace nimbrel
