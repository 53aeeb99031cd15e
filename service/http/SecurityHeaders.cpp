/*
 * Sets the fixed security headers on an answer, and the no-cache ones unless it is cacheable. Each
 * set replaces an earlier header of the same name, so a value a route gave doesn't survive.
 */
#include "service/http/SecurityHeaders.h"

namespace nimbrel::service {

namespace http = boost::beast::http;

void addSecurityHeaders(http::fields& fields, bool cacheable) {
    // base-uri, form-action and frame-ancestors don't fall back to default-src, so they must be
    // named.
    fields.set(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none'; "
        "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set(http::field::x_frame_options, "DENY");
    fields.set("Referrer-Policy", "no-referrer");
    // In seconds: 365 days.
    fields.set(http::field::strict_transport_security, "max-age=31536000");
    if (!cacheable) {
        fields.set(http::field::cache_control, "no-store");
        fields.set(http::field::pragma, "no-cache");
    }
}

}  // namespace nimbrel::service
