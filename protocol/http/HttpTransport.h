#pragma once
// One HTTPS request to a device's web server and its answer, behind an interface so that the
// conversation rules above it can be tested against a scripted server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

inline constexpr std::size_t kAbortBody = static_cast<std::size_t>(-1);

struct HttpRequest {
    std::string verb = "GET";
    std::string host;  // dotted IPv4 address
    int port = 443;
    std::string path;  // with its query, already encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string agent;
    std::string cookie;  // the Cookie header's value; empty: none
    std::string body;
    /// Streams a larger body instead of `body`: fills the buffer, returns the bytes written, 0 at
    /// the end, kAbortBody to end the transfer; `bodySize` is announced as the length.
    std::function<std::size_t(char*, std::size_t)> bodyReader;
    std::size_t bodySize = 0;
    bool http10 = false;
    bool systemProxy = true;  // false: straight to the device
    int connectTimeoutSeconds = 60;
    int receiveTimeoutSeconds = 60;  // 0: none
    /// The whole request, connect to last byte, ends by then; 0: no deadline.
    std::chrono::milliseconds deadline{0};
    /// A body longer than this ends the transfer (bodyTooLarge); 0: no limit.
    std::uint64_t maxBodyBytes = 0;
    /// Asked during the handshake, before anything is sent, with the SHA-256 fingerprint of the
    /// certificate the server presents; false ends the connection there. Unset: any certificate.
    std::function<bool(const std::string& fingerprint)> acceptPeer;
};

struct HttpResponse {
    bool sent = false;  // a complete answer head was read
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    bool bodyComplete = false;                                 // the body ended as announced, not cut
    std::string errorText;                                     // why the transfer failed
    int errorCode = 0;
    /// Of the certificate the server presented; empty when none was seen, as on a connection kept
    /// from an earlier request or a resumed TLS session, whose certificate was judged then.
    std::string peerFingerprint;
    bool peerRefused = false;     // acceptPeer refused it: nothing was sent
    bool bodyTooLarge = false;    // the body announced or sent passed maxBodyBytes
    bool deadlinePassed = false;  // the request's deadline ended it

    /// The first header of that name (any case); empty when absent.
    std::string header(std::string_view name) const;
    std::vector<std::string> allHeaders(std::string_view name) const;
};

/// Gets the body in pieces; returning false ends the transfer there.
using HttpBodySink = std::function<bool(std::string_view)>;
/// Gets a request's answer when it has ended, once.
using HttpDone = std::function<void(HttpResponse)>;

class EventLoop;

/// The requests of one job to one device. They may share a kept-alive connection and resume the
/// TLS session of an earlier connection of the same session, both of which passed acceptPeer when
/// they were made; nothing is shared with any other session. Every request of a session carries
/// the same acceptPeer judgement. One request at a time.
///
/// A session opened on an event loop works there: `start` may be called from any thread, the
/// request runs on the loop, and `done` is called there; the session is destroyed there too. A
/// session without a loop runs each request on the calling thread, and `done` is called before
/// `start` returns.
class HttpSession {
  public:
    virtual ~HttpSession() = default;
    /// The request, the sink and the stop token live until `done`; a stop request ends the
    /// request at once.
    virtual void start(const HttpRequest& request, const HttpBodySink& sink, const std::stop_token& stop,
                       HttpDone done) = 0;
    /// One request to its end, for a session without a loop.
    HttpResponse perform(const HttpRequest& request, const HttpBodySink& sink, const std::stop_token& stop);
};

class HttpTransport {
  public:
    using BodySink = HttpBodySink;

    virtual ~HttpTransport() = default;
    /// Runs one request on a new connection with a full handshake, so acceptPeer always sees the
    /// certificate. A stop request aborts it.
    virtual HttpResponse perform(const HttpRequest& request, const BodySink& sink,
                                 const std::stop_token& stop) = 0;
    /// A session for one device's job, on `loop` (none: on the calling thread). This one runs
    /// each request as perform() does.
    virtual std::unique_ptr<HttpSession> openSession(EventLoop* loop = nullptr);
};

}  // namespace nimbrel
