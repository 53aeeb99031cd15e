#pragma once
// The browser session's cookie. Its name carries the "__Host-" prefix, which browsers accept only
// with Secure, Path=/ and no Domain: a neighbouring host or a plain-HTTP page cannot plant one.
// HttpOnly keeps it from scripts, SameSite=Strict from requests other sites start; the CSRF token
// guards the rest.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::service {

class SessionCookie {
  public:
    static constexpr std::string_view kName = "__Host-nimbrel_session";

    /// The Set-Cookie header value that gives the browser `value` for `lifetime`.
    static std::string set(std::string_view value, std::chrono::seconds lifetime);
    /// The Set-Cookie header value that makes the browser drop the cookie.
    static std::string clear();

    /// The value of the session cookie in a Cookie header ("a=1; __Host-nimbrel_session=...");
    /// the first one when there are several, nothing when there is none.
    static std::optional<std::string_view> find(std::string_view cookieHeader);
};

}  // namespace nimbrel::service
