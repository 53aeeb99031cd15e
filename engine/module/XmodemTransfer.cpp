/*
 * Moves bytes between one session and the port in a loop: queued output is written first, then the
 * end is checked, progress reported and the port waited on. Whatever the wait brings goes back
 * into the session as received bytes, a timeout or a cancel, and that decides the output of the
 * next round.
 */
#include "engine/module/XmodemTransfer.h"

#include <unistd.h>

namespace nimbrel {

bool runXmodem(SerialPort& port, xmodem::XmodemSession& session, const WakeFd& stop, std::string& detail,
               const std::function<void()>& onProgress) {
    std::size_t reportedBlocks = 0;
    for (;;) {
        const auto output = session.takeOutput();
        if (!output.empty() && !port.writeAll(output, stop)) {
            detail = port.error();
            return false;
        }
        // Checked only after the write, so the last bytes a session queued while ending still go
        // out.
        if (!session.running()) break;
        // Rounds that leave the block count unchanged, such as a timeout or part of a block, do
        // not call back.
        if (onProgress && session.blocks() != reportedBlocks) {
            reportedBlocks = session.blocks();
            onProgress();
        }
        switch (port.waitReadable(session.waitMs(), stop)) {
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
                session.timeout();
                break;
            case SerialPort::Wait::Stopped: {
                session.cancel();
                // Tell the peer without waiting for room on the line: the stop is already signalled.
                const auto cancel = session.takeOutput();
                [[maybe_unused]] const auto written = ::write(port.fd(), cancel.data(), cancel.size());
                detail = "stopped";
                return false;
            }
            case SerialPort::Wait::Failed:
                detail = port.error();
                return false;
        }
    }
    // The loop also ends here when the session gave up by itself, so its final state decides.
    if (session.state() != xmodem::State::Done) {
        detail = session.failure();
        return false;
    }
    return true;
}

}  // namespace nimbrel
