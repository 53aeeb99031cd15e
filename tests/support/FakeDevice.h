#pragma once
// A device's command port on loopback, for client tests: answers hellos and logins from a list of
// accepted logins, answers commands after a login, and notes which login each digest carried.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/LoginTable.h"
#include "protocol/CommandMessages.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/Md5.h"

namespace nimbrel::test {

class FakeDevice {
  public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
        bool userNameLogin = false;
        // Decides which digest form is accepted: with the user name in front of the password, or
        // the password alone. The other form is still recorded in loginsTried() but refused.
        bool digestWithUser = false;
        // A login is accepted only if matchLogin() also has it among its candidates, so a new pair
        // has to be added there too.
        std::vector<LoginPair> logins{{"admin", "zelt"}};
        bool answerHello = true;
        bool answerReboot = true;  // false: takes the reboot and never answers it
        /// Closes the connection when this command arrives (0: never), as a device that vanishes.
        std::uint16_t vanishAt = 0;
        /// Waits this long before it answers a reboot, as a device that answers too late.
        std::chrono::milliseconds rebootAnswerDelay{0};
        // Without userNameLogin, the digest is checked against this number as signed decimal text:
        // 0xFFFFFFFF becomes "-1", not "4294967295".
        std::uint32_t challenge = 0xFFFFFFFFu;
        /// A set-values key ("section|key") the device refuses.
        std::string refuseKey = {};
    };

    explicit FakeDevice(Options options) : options_(std::move(options)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(options_.port);
        ::inet_pton(AF_INET, options_.address.c_str(), &at.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("fake device cannot listen");
        }
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::jthread([this] { serve(); });
    }

    ~FakeDevice() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    /// Each login digest as the candidate it matched: "zelt", "admin+zelt" (user in the digest),
    /// or "?" for none of the candidates.
    std::vector<std::string> loginsTried() const {
        std::lock_guard guard(mutex_);
        return tried_;
    }
    std::vector<SetInfoPair> setsSeen() const {
        std::lock_guard guard(mutex_);
        return sets_;
    }
    std::vector<std::uint16_t> commandsSeen() const {
        std::lock_guard guard(mutex_);
        return commands_;
    }
    // Counts accepted connections; one still queued behind a running session is not included.
    int connections() const { return connections_; }

  private:
    // Fills exactly n bytes, however TCP splits them. It polls in 50 ms slices so that a silent
    // client cannot keep the thread from noticing stop. False means the peer closed, the read
    // failed, or stop came before the last byte.
    static bool readAll(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& stop) {
        std::size_t got = 0;
        while (got < n && !stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t r = ::recv(fd, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }

    void reply(int fd, const std::vector<std::uint8_t>& frame) {
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    std::string matchLogin(const Md5Digest& digest, const std::string& challenge, bool& accepted) const {
        static const std::vector<LoginPair> candidates = {
            {"admin", "zelt"}, {"admin", "lusk"}, {"root", "pw-1234"}};
        accepted = false;
        for (const auto& c : candidates) {
            for (const bool withUser : {false, true}) {
                if (md5((withUser ? c.user : std::string()) + c.password + challenge) != digest) continue;
                for (const auto& l : options_.logins) {
                    if (l.user == c.user && l.password == c.password && withUser == options_.digestWithUser)
                        accepted = true;
                }
                return withUser ? c.user + "+" + c.password : c.password;
            }
        }
        return "?";
    }

    void session(int fd) {
        std::string challenge;
        bool loggedIn = false;
        std::vector<std::uint8_t> frame(46);
        while (!stop_) {
            frame.resize(46);
            if (!readAll(fd, frame.data(), 46, stop_)) return;
            const FrameHeader h = headerToHost(std::span<const std::uint8_t, 46>(frame.data(), 46));
            if (h.tailLength < 10 || h.tailLength > 3036) return;
            frame.resize(36 + h.tailLength);
            if (frame.size() > 46 && !readAll(fd, frame.data() + 46, frame.size() - 46, stop_)) return;
            {
                std::lock_guard guard(mutex_);
                commands_.push_back(h.command);
            }
            if (options_.vanishAt != 0 && h.command == options_.vanishAt) return;
            switch (h.command) {
                case command::kHello:
                    loggedIn = false;
                    if (!options_.answerHello) break;
                    challenge = options_.userNameLogin
                                    ? std::string("abcdefghijklmnopqrstuvwxyz012345")
                                    : std::to_string(static_cast<std::int32_t>(options_.challenge));
                    reply(fd, buildHelloAnswer(h, options_.userNameLogin, challenge, options_.challenge));
                    break;
                case command::kLogin: {
                    const auto digest = parseLoginDigest(frame, h);
                    bool accepted = false;
                    const std::string which = digest ? matchLogin(*digest, challenge, accepted) : "?";
                    {
                        std::lock_guard guard(mutex_);
                        tried_.push_back(which);
                    }
                    loggedIn = accepted;
                    reply(fd, buildLoginAnswer(h, accepted ? 0 : 1));
                    break;
                }
                case command::kLocate:
                    if (loggedIn) reply(fd, buildLocateAnswer(h));
                    break;
                case command::kReboot:
                    if (!loggedIn || !options_.answerReboot) break;
                    if (options_.rebootAnswerDelay.count() > 0) {
                        // A late answer that the device's end cuts short, so no test waits it out.
                        std::unique_lock lock(mutex_);
                        if (stopped_.wait_for(lock, options_.rebootAnswerDelay,
                                              [this] { return stop_.load(); }))
                            return;
                    }
                    reply(fd, buildRebootAnswer(h, 0));
                    break;
                case command::kSetValues:
                    if (loggedIn) {
                        std::vector<ValueItem> items;
                        for (const SetInfoPair& t : parseSetValuesRequest(frame, h)) {
                            const bool refused = t.section + "|" + t.key == options_.refuseKey;
                            items.push_back({t.section, t.key, t.value,
                                             refused ? std::optional<std::string>("refused") : std::nullopt});
                            std::lock_guard guard(mutex_);
                            sets_.push_back(t);
                        }
                        if (auto answer = buildValuesAnswer(h, items)) reply(fd, *answer);
                    }
                    break;
                case command::kGetInterfaceInfo:
                    if (loggedIn) {
                        const InterfaceSpec lan{
                            "LAN",
                            {{1, "Status", {{1, "IP address", "198.18.0.10"}, {2, "Uptime", "5 min"}}}}};
                        if (auto answer = buildInterfaceInfoAnswer(h, "Device", std::span(&lan, 1)))
                            reply(fd, *answer);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            // Runs on this same thread, so further clients wait in the listen backlog until this
            // session returns.
            session(fd);
            ::close(fd);
        }
    }

    Options options_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
    std::atomic<bool> stop_{false};
    std::condition_variable stopped_;  // with mutex_
    std::atomic<int> connections_{0};
    // Guards the three vectors below, which the serving thread fills while the test reads copies
    // of them.
    mutable std::mutex mutex_;
    std::vector<std::string> tried_;
    std::vector<std::uint16_t> commands_;
    std::vector<SetInfoPair> sets_;
};

}  // namespace nimbrel::test
