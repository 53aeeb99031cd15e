#pragma once
// The headers every answer of the service carries, routes' answers and the server's own errors alike.

#include <boost/beast/http/fields.hpp>

namespace nimbrel::service {

/// Scripts and styles from the service itself only (never inline), no framing, no sniffing, no
/// referrer, HTTPS remembered; and unless `cacheable`, nothing kept by any cache.
void addSecurityHeaders(boost::beast::http::fields& fields, bool cacheable);

}  // namespace nimbrel::service
