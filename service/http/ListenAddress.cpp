/*
 * Splits a listen text at its last colon and takes only numeric addresses that inet_pton can read,
 * so no name is ever looked up. The loopback test parses the stored address afresh.
 */
#include "service/http/ListenAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace nimbrel::service {

bool ListenAddress::isLoopback() const {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error) {
    const auto refuse = [&](const std::string& why) -> std::optional<ListenAddress> {
        if (error != nullptr) *error = "\"" + std::string(text) + "\" " + why;
        return std::nullopt;
    };
    // IPv6 addresses contain colons themselves: "[::1]:8443" splits into "[::1]" and "8443".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return refuse("has no port (ADDRESS:PORT)");
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so "80x" parses as 80 but is refused for its unread
    // tail.
    if (portText.empty() || parsed.ec != std::errc() || parsed.ptr != portText.data() + portText.size() ||
        port == 0 || port > 65535)
        return refuse("has no port from 1 to 65535");
    ListenAddress listen;
    listen.port = static_cast<std::uint16_t>(port);
    unsigned char bytes[16];
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        listen.address = std::string(host.substr(1, host.size() - 2));
        if (::inet_pton(AF_INET6, listen.address.c_str(), bytes) != 1)
            return refuse("is not an IPv6 address");
        return listen;
    }
    listen.address = std::string(host);
    if (::inet_pton(AF_INET, listen.address.c_str(), bytes) != 1)
        return refuse("is not an IPv4 address (an IPv6 one goes in brackets: [::1]:8443)");
    return listen;
}

}  // namespace nimbrel::service
