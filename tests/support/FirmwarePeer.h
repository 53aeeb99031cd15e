#pragma once
// A device's firmware data port on loopback for transfer tests: takes one connection and reads
// it, all of it or up to a limit after which it resets the connection, as a device that drops
// the transfer does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nimbrel::test {

class FirmwarePeer {
  public:
    /// `cutAfter`: reset the connection once this many bytes have arrived.
    explicit FirmwarePeer(std::optional<std::size_t> cutAfter = std::nullopt) : cutAfter_(cutAfter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A small receive window keeps a cut file from fitting in the buffers before the cut.
        const int window = 32 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 1) != 0) {
            throw std::runtime_error("firmware peer cannot listen");
        }
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::jthread([this] { serve(); });
    }
    ~FirmwarePeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    FirmwarePeer(const FirmwarePeer&) = delete;
    FirmwarePeer& operator=(const FirmwarePeer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Everything received; read once the sender is done.
    std::vector<std::uint8_t> received() const { return done_ ? data_ : std::vector<std::uint8_t>{}; }
    bool done() const { return done_; }

  private:
    void serve() {
        int fd = -1;
        while (!stop_ && fd < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::vector<std::uint8_t> buffer(16 * 1024);
        while (!stop_ && fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            std::size_t want = buffer.size();
            if (cutAfter_) want = std::min(want, *cutAfter_ - data_.size());
            const ssize_t n = ::recv(fd, buffer.data(), want, 0);
            if (n <= 0) break;
            data_.insert(data_.end(), buffer.begin(), buffer.begin() + n);
            if (cutAfter_ && data_.size() >= *cutAfter_) {
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
        }
        if (fd >= 0) ::close(fd);
        done_ = true;
    }

    std::optional<std::size_t> cutAfter_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::uint8_t> data_;  // the serving thread's until done_
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

}  // namespace nimbrel::test
