#pragma once
// The text of `--listen ADDR:PORT`: an IPv4 address and port, or an IPv6 address in brackets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::service {

struct ListenAddress {
    std::string address;  // without brackets, as HttpsServerOptions takes it
    std::uint16_t port = 0;

    /// 127.0.0.0/8 or ::1: reachable from this machine only.
    bool isLoopback() const;
};

/// "127.0.0.1:8443", "[::1]:8443", "0.0.0.0:443". Nothing for any other text, with the reason in
/// `error` (when given). Host names are refused: the server binds to an address.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error = nullptr);

}  // namespace nimbrel::service
