/*
 * Moves bytes between a serial port and an XMODEM session until the session ends, the stop fires,
 * the port fails or the time runs out. The session decides what to send and how long to wait; the
 * loop here does the port work and keeps the overall deadline. Each turn sends queued output
 * first, then looks at the session's state, then waits for input. Every false return leaves its
 * reason in `detail`.
 */
#include "engine/module/XmodemTransfer.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace nimbrel {

bool runXmodem(SerialPort& port, xmodem::XmodemSession& session, const WakeFd& stop, std::string& detail,
               const std::function<void()>& onProgress, std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + deadline;
    const auto cancelNow = [&] {
        session.cancel();
        // Tell the peer without waiting for room on the line: the transfer is over either way.
        const auto cancel = session.takeOutput();
        [[maybe_unused]] const auto written = ::write(port.fd(), cancel.data(), cancel.size());
    };
    std::size_t reportedBlocks = 0;
    for (;;) {
        // Sent before the running check, so that bytes queued by the event that ended the session
        // still reach the peer.
        const auto output = session.takeOutput();
        if (!output.empty() && !port.writeAll(output, stop)) {
            detail = port.error();
            return false;
        }
        if (!session.running()) break;
        if (onProgress && session.blocks() != reportedBlocks) {
            reportedBlocks = session.blocks();
            onProgress();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            cancelNow();
            const auto ms = deadline.count();
            // Whole seconds read as seconds: 60000 gives "60 s", while 1500 gives "1500 ms".
            detail = "the transfer did not end within " +
                     (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
            return false;
        }
        // The minimum is taken in long long before the narrowing: the default deadline of 365 days
        // is 31,536,000,000 ms, more than a 32-bit int holds. With a session wait of 10000 and
        // 3000 left, the port waits 3000, and the session is not told of a timeout.
        const int wait = static_cast<int>(std::min<long long>(session.waitMs(), left.count()));
        switch (port.waitReadable(wait, stop)) {
            case SerialPort::Wait::Ready: {
                std::uint8_t buffer[2048];
                const long got = port.readAvailable(buffer, sizeof buffer);
                if (got < 0) {
                    detail = port.error();
                    return false;
                }
                session.receive(std::span(buffer, static_cast<std::size_t>(got)));
                break;
            }
            case SerialPort::Wait::TimedOut:
                // The deadline cut this wait short: the check above ends the transfer.
                if (wait == session.waitMs()) session.timeout();
                break;
            case SerialPort::Wait::Stopped:
                cancelNow();
                detail = "stopped";
                return false;
            case SerialPort::Wait::Failed:
                detail = port.error();
                return false;
        }
    }
    if (session.state() != xmodem::State::Done) {
        detail = session.failure();
        return false;
    }
    return true;
}

}  // namespace nimbrel
