#pragma once
// The HTTPS server's address, threads, and the limits it holds every client to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel::service {

struct HttpsServerOptions {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, no brackets
    std::uint16_t port = 8443;          // 0: any free port (tests)
    /// Threads for the sockets and TLS: two, so one client's handshake never holds up the rest.
    /// Nothing on them waits.
    unsigned threads = 2;
    /// Threads the routes and the authorizer run on. They wait: on the store (SQLite answers
    /// synchronously) and, at sign-in, on an argon2id verification; a few let one slow request
    /// leave the rest of the API answering, and event streams flow whatever the routes do. Both
    /// counts are fixed, never one per client.
    unsigned routeThreads = 4;
    /// Connections open at once; one beyond is closed as soon as it is accepted. Event-stream
    /// clients count too.
    std::size_t maxConnections = 256;
    std::uint32_t headerLimit = 16 * 1024;  // request line and headers; beyond: 431
    std::uint64_t bodyLimit = 1024 * 1024;  // beyond: 413
    std::chrono::milliseconds handshakeTimeout{10'000};
    /// A kept-alive connection waiting for its next request.
    std::chrono::milliseconds idleTimeout{60'000};
    /// From a request's first byte to the end of its header: a client that trickles its header
    /// is cut when this runs out, however steadily it sends.
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{30'000};
    /// For each answer (or batch of events) to be taken by the client.
    std::chrono::milliseconds writeTimeout{30'000};
    /// A comment line on an event stream that has been quiet this long, so proxies and clients
    /// see the connection alive.
    std::chrono::milliseconds eventKeepAlive{15'000};
};

}  // namespace nimbrel::service
