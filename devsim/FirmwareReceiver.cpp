/*
 * Accepts firmware uploads for many simulated devices on one listening socket and feeds the bytes
 * to the device whose address the client connected to. The local address of an accepted connection
 * picks the device, which must already be expecting a transfer. The device counts the bytes and
 * hands back an MD5 once the file is complete, and that result goes to the recorder if there is
 * one. Each connection is owned by the map and watched by the loop, so both entries are made and
 * removed together.
 */
#include "devsim/FirmwareReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "devsim/RequestRecorder.h"
#include "devsim/SimDevice.h"
#include "devsim/TcpListener.h"

namespace nimbrel::devsim {

namespace {
// Sixteen reads of 64 KiB let one connection take at most 1 MiB per wake-up. Poll reports the rest
// again on the next turn, after the other descriptors had theirs.
constexpr int kReadsPerWake = 16;
constexpr std::size_t kReadChunk = 65536;

}  // namespace

FirmwareReceiver::FirmwareReceiver(EventLoop& loop, std::vector<SimDevice*> devices,
                                   RequestRecorder* recorder)
    : loop_(loop), recorder_(recorder) {
    byAddress_ = std::make_unique<AddressIndex>(devices);
}

FirmwareReceiver::~FirmwareReceiver() {
    // The loop never closes what it watches; the descriptors' owners close them after this.
    for (const auto& [fd, connection] : connections_) loop_.unwatch(fd);
    // There is no listener if open() was never called or failed.
    if (listener_) loop_.unwatch(listener_.get());
}

void FirmwareReceiver::open(std::uint16_t port) {
    listener_ = openTcpListener(port, 256);
    loop_.watch(listener_.get(), POLLIN, [this](short) { onListenerReady(); });
}

// Accepts until accept4 yields nothing, so the listener must be non-blocking; otherwise the last
// call would hold up the whole loop.
void FirmwareReceiver::onListenerReady() {
    for (;;) {
        UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted) return;
        const int fd = accepted.get();
        sockaddr_in local{};
        socklen_t length = sizeof local;
        SimDevice* found = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0
                               ? byAddress_->first(local.sin_addr.s_addr)
                               : nullptr;
        // Only a device that accepted an upgrade start takes a file.
        if (found == nullptr || !found->expectsTransfer()) continue;
        SimDevice& device = *found;
        // An empty file never brings a readable chunk, so its completion has to be asked for here,
        // with no bytes.
        if (device.receivedSize() == 0) {
            if (auto md5 = device.takeTransferBytes({}); md5 && recorder_ != nullptr) {
                recorder_->recordFirmware(device.profile().ip, 0, *md5);
            }
        }
        connections_.emplace(fd, Connection{std::move(accepted), &device});
        loop_.watch(fd, POLLIN, [this, fd](short) { onReadable(fd); });
    }
}

void FirmwareReceiver::onReadable(int fd) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    SimDevice& device = *it->second.device;
    std::vector<std::uint8_t> buffer(kReadChunk);
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Nothing to read for now: the connection stays open and poll calls again when data
        // arrives.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // Zero means the peer has closed, a negative value that the connection failed.
        if (n <= 0) {
            close(fd);
            return;
        }
        // Kept to see whether the device took this chunk; one that leaves the count unchanged must
        // not trigger the cut below.
        const std::uint32_t before = device.receivedSize();
        if (auto md5 = device.takeTransferBytes(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
            if (recorder_ != nullptr)
                recorder_->recordFirmware(device.profile().ip, device.receivedSize(), *md5);
        }
        // The cut comes once half the file has arrived, so the tool meets it mid-transfer; a reset
        // rather than a close, as a device that drops the connection does.
        if (before < device.receivedSize() && device.receivedSize() >= device.expectedSize() / 2 &&
            device.receivedSize() < device.expectedSize() && device.cutsThisTransfer()) {
            // Linger with a zero timeout turns the close into a reset, so it must be set first.
            // With 1,000,000 bytes expected and full chunks, the cut comes when the count goes
            // from 458,752 to 524,288.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
            return;
        }
    }
}

void FirmwareReceiver::close(int fd) {
    // Unwatched while the number is still ours: erasing the entry closes the descriptor, and the
    // next accept may get the same number.
    loop_.unwatch(fd);
    connections_.erase(fd);
}

}  // namespace nimbrel::devsim
