/*
 * Writes the Set-Cookie values that store or drop the session cookie, and finds its value in a
 * Cookie header. `set` and `clear` share one attribute list, so both address the same cookie.
 */
#include "service/auth/SessionCookie.h"

namespace nimbrel::service {

namespace {
constexpr std::string_view kAttributes = "; HttpOnly; Secure; SameSite=Strict; Path=/";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}
}  // namespace

std::string SessionCookie::set(std::string_view value, std::chrono::seconds lifetime) {
    std::string header;
    header.append(kName).append("=").append(value).append(kAttributes);
    header.append("; Max-Age=").append(std::to_string(lifetime.count()));
    return header;
}

std::string SessionCookie::clear() {
    std::string header;
    // Browsers replace a cookie only when name and path match, so these must equal what `set`
    // sends; a zero Max-Age expires it at once.
    header.append(kName).append("=").append(kAttributes).append("; Max-Age=0");
    return header;
}

std::optional<std::string_view> SessionCookie::find(std::string_view cookieHeader) {
    while (!cookieHeader.empty()) {
        const std::size_t end = cookieHeader.find(';');
        const std::string_view pair = trimmed(cookieHeader.substr(0, end));
        const std::size_t equals = pair.find('=');
        // Splitting at the first '=' leaves later ones in the value: "a=b=c" has the value "b=c".
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == kName) {
            std::string_view value = trimmed(pair.substr(equals + 1));
            // The size test keeps a lone quote from counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // This views the caller's header text and must not outlive it.
            return value;
        }
        if (end == std::string_view::npos) break;
        cookieHeader.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace nimbrel::service
