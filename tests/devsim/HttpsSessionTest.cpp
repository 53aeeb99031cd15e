// The tool's HTTPS transport against a TLS server on the loopback address: a session keeps its
// connection and resumes its own TLS sessions, yet a certificate the device changed is still
// judged, and no session reaches another session's connections or TLS sessions.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/WebServer.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/http/CurlTransport.h"

namespace nimbrel::devsim {
namespace {

class TlsServer {
  public:
    struct Seen {
        int port = 0;  // the client's: one per connection
        bool resumed = false;
    };

    /// `port` 0: any free one. `perConnection`: requests a connection may carry.
    TlsServer(const WebServer::Identity& identity, int port, std::size_t perConnection)
        : server_(identity.cert.get(), identity.key.get()) {
        server_.set_keep_alive_max_count(perConnection);
        server_.set_keep_alive_timeout(1);
        server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            MutexLock guard(mutex_);
            seen_.push_back(
                {request.remote_port, request.ssl != nullptr && SSL_session_reused(request.ssl) == 1});
            response.set_content("ok", "text/plain");
        });
        // Answers that send too much or too slowly.
        server_.Get("/announced", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
        });
        server_.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    const std::string piece(65536, 'x');
                    return !stopping() && sink.write(piece.data(), piece.size());
                });
        });
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    if (!sink.write("xx", 2)) return false;
                    MutexLock guard(mutex_);
                    wake_.wait_for(guard, std::chrono::milliseconds(500),
                                   [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return stopping_; });
                    return !stopping_;
                });
        });
        port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                          : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        thread_ = std::jthread([this] { server_.listen_after_bind(); });
    }
    ~TlsServer() {
        {
            MutexLock guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
    }

    int port() const { return port_; }
    std::vector<Seen> seen() {
        MutexLock guard(mutex_);
        return seen_;
    }

  private:
    bool stopping() {
        MutexLock guard(mutex_);
        return stopping_;
    }

    httplib::SSLServer server_;
    int port_ = -1;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<Seen> seen_ NIMBREL_GUARDED_BY(mutex_);
    bool stopping_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::jthread thread_;
};

/// Trusts the first certificate it is shown, as the device record does, and keeps every one.
struct Pin {
    std::vector<std::string> shown;
    std::string trusted;
    bool accept(const std::string& fingerprint) {
        shown.push_back(fingerprint);
        if (trusted.empty()) trusted = fingerprint;
        return fingerprint == trusted;
    }
};

HttpRequest requestTo(int port, Pin& pin) {
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.path = "/";
    request.systemProxy = false;
    request.connectTimeoutSeconds = 5;
    request.receiveTimeoutSeconds = 5;
    request.acceptPeer = [&pin](const std::string& fingerprint) { return pin.accept(fingerprint); };
    return request;
}

HttpResponse get(HttpSession& session, int port, Pin& pin) {
    return session.perform(requestTo(port, pin), [](std::string_view) { return true; }, {});
}

class HttpsSessionTest : public ::testing::Test {
  protected:
    CurlTransport transport_;
    const WebServer::Identity first_ = WebServer::makeIdentity(false);
    const WebServer::Identity second_ = WebServer::makeIdentity(false);
};

TEST_F(HttpsSessionTest, ASessionKeepsItsConnectionAndJudgesTheCertificateOnce) {
    TlsServer server(first_, 0, 100);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    const std::unique_ptr<HttpSession> session = transport_.openSession();
    for (int i = 0; i < 3; ++i) {
        const HttpResponse response = get(*session, server.port(), pin);
        ASSERT_EQ(response.status, 200) << response.errorText;
        EXPECT_EQ(response.peerFingerprint.empty(), i > 0);
    }
    const std::vector<TlsServer::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].port, seen[0].port);
    EXPECT_EQ(seen[2].port, seen[0].port);
    EXPECT_EQ(pin.shown.size(), 1u);
}

TEST_F(HttpsSessionTest, ANewConnectionResumesOnlyItsOwnSessionsTlsSession) {
    // The server closes after every answer, so each request needs a connection.
    TlsServer server(first_, 0, 1);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    const std::unique_ptr<HttpSession> session = transport_.openSession();
    ASSERT_EQ(get(*session, server.port(), pin).status, 200);
    ASSERT_EQ(get(*session, server.port(), pin).status, 200);
    const std::unique_ptr<HttpSession> other = transport_.openSession();
    const HttpResponse fresh = get(*other, server.port(), pin);
    ASSERT_EQ(fresh.status, 200);
    EXPECT_FALSE(fresh.peerFingerprint.empty());
    // Single requests never resume: they show the certificate they were asked for.
    const HttpResponse single =
        transport_.perform(requestTo(server.port(), pin), [](std::string_view) { return true; }, {});
    ASSERT_EQ(single.status, 200);
    EXPECT_FALSE(single.peerFingerprint.empty());

    const std::vector<TlsServer::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[1].port, seen[0].port);
    EXPECT_FALSE(seen[0].resumed);
    EXPECT_TRUE(seen[1].resumed);
    EXPECT_FALSE(seen[2].resumed) << "another session was offered this one's TLS session";
    EXPECT_FALSE(seen[3].resumed);
    EXPECT_EQ(pin.shown.size(), 3u);
}

TEST_F(HttpsSessionTest, ACertificateChangedWithinASessionIsStillRefused) {
    Pin pin;
    const std::unique_ptr<HttpSession> session = transport_.openSession();
    int port = 0;
    {
        TlsServer before(first_, 0, 100);
        port = before.port();
        ASSERT_GT(port, 0);
        ASSERT_EQ(get(*session, port, pin).status, 200);
    }
    // The device comes back on the same address with another key; the session still holds the
    // connection it had and a TLS session of the first key.
    TlsServer after(second_, port, 100);
    ASSERT_EQ(after.port(), port);
    const HttpResponse response = get(*session, port, pin);
    EXPECT_TRUE(response.peerRefused);
    EXPECT_FALSE(response.sent);
    ASSERT_EQ(pin.shown.size(), 2u);
    EXPECT_NE(pin.shown[1], pin.shown[0]);
    EXPECT_EQ(response.peerFingerprint, pin.shown[1]);
    EXPECT_TRUE(after.seen().empty()) << "a request reached the device";
}

TEST_F(HttpsSessionTest, ABodyPastItsLimitOrARequestPastItsDeadlineEndsTheTransfer) {
    TlsServer server(first_, 0, 100);
    ASSERT_GT(server.port(), 0);
    struct Case {
        const char* path;
        bool tooLarge;
        bool late;
    };
    for (const Case& c : {Case{"/announced", true, false}, Case{"/endless", true, false},
                          Case{"/trickle", false, true}, Case{"/", false, false}}) {
        Pin pin;
        HttpRequest request = requestTo(server.port(), pin);
        request.path = c.path;
        request.maxBodyBytes = 65536;
        request.deadline = std::chrono::milliseconds(1000);
        std::size_t received = 0;
        const HttpResponse response = transport_.perform(request,
                                                         [&received](std::string_view piece) {
                                                             received += piece.size();
                                                             return true;
                                                         },
                                                         {});
        EXPECT_EQ(response.bodyTooLarge, c.tooLarge) << c.path;
        EXPECT_EQ(response.deadlinePassed, c.late) << c.path;
        EXPECT_EQ(response.bodyComplete, !c.tooLarge && !c.late) << c.path;
        EXPECT_LE(received, 65536u) << c.path;
    }
}

}  // namespace
}  // namespace nimbrel::devsim
