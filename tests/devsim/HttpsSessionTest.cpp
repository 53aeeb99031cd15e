// The tool's HTTPS transport against a TLS server on the loopback address, with sessions on an
// event loop (as jobs run them) and on the calling thread: a session keeps its connection and
// resumes its own TLS sessions, yet a certificate the device changed is still judged, no session
// reaches another session's connections or TLS sessions, and a stop ends a transfer under way.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/WebServer.h"
#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/http/CurlTransport.h"

namespace nimbrel::devsim {
namespace {

class TlsServer {
  public:
    struct Seen {
        int port = 0;  // the client's: one per connection
        bool resumed = false;
        std::vector<int> offeredGroups;  // the client's key exchange groups, in its order
    };

    /// `port` 0: any free one. `perConnection`: requests a connection may carry.
    TlsServer(const WebServer::Identity& identity, int port, std::size_t perConnection)
        : server_(identity.cert.get(), identity.key.get()) {
        server_.set_keep_alive_max_count(perConnection);
        server_.set_keep_alive_timeout(1);
        server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            MutexLock guard(mutex_);
            std::vector<int> groups;
            // OpenSSL's control call takes the connection as changeable; this one only reads.
            if (SSL* ssl = const_cast<SSL*>(request.ssl); ssl != nullptr) {
                groups.resize(static_cast<std::size_t>(std::max(SSL_get1_groups(ssl, nullptr), 0L)));
                SSL_get1_groups(ssl, groups.data());
            }
            seen_.push_back({request.remote_port,
                             request.ssl != nullptr && SSL_session_reused(request.ssl) == 1,
                             std::move(groups)});
            changed_.notify_all();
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
        // Answers only when released, or after a long while.
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            MutexLock guard(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait_for(guard, std::chrono::seconds(20),
                              [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return released_; });
            response.set_content("late", "text/plain");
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
        release();
        server_.stop();
    }

    int port() const { return port_; }
    /// Waits until a request for /held is being held.
    void waitForHeld() {
        MutexLock guard(mutex_);
        changed_.wait(guard, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return held_ > 0; });
    }
    void release() {
        MutexLock guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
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
    std::condition_variable_any changed_;
    std::vector<Seen> seen_ NIMBREL_GUARDED_BY(mutex_);
    bool stopping_ NIMBREL_GUARDED_BY(mutex_) = false;
    int held_ NIMBREL_GUARDED_BY(mutex_) = 0;
    bool released_ NIMBREL_GUARDED_BY(mutex_) = false;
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

/// Sessions on an event loop of their own thread, or (false) on the test's thread.
class HttpsSessionTest : public ::testing::TestWithParam<bool> {
  protected:
    HttpsSessionTest() {
        if (GetParam()) thread_ = std::jthread([this] { loop_.run(); });
    }
    ~HttpsSessionTest() override {
        // Sessions go first: a session on the loop hands its connection back to it.
        sessions_.clear();
        loop_.stop();
    }

    HttpSession& openSession() {
        sessions_.push_back(transport_.openSession(GetParam() ? &loop_ : nullptr));
        return *sessions_.back();
    }

    /// One request to its end, however the session runs it.
    HttpResponse get(HttpSession& session, HttpRequest request, const std::stop_token& stop = {}) {
        const HttpBodySink sink = [](std::string_view) { return true; };
        std::promise<HttpResponse> answered;
        std::future<HttpResponse> answer = answered.get_future();
        std::thread::id doneOn;
        session.start(request, sink, stop, [&](HttpResponse response) {
            doneOn = std::this_thread::get_id();
            answered.set_value(std::move(response));
        });
        HttpResponse response = answer.get();
        EXPECT_EQ(doneOn, GetParam() ? thread_.get_id() : std::this_thread::get_id());
        return response;
    }
    HttpResponse get(HttpSession& session, int port, Pin& pin) { return get(session, requestTo(port, pin)); }

    CurlTransport transport_;
    const WebServer::Identity first_ = WebServer::makeIdentity(false);
    const WebServer::Identity second_ = WebServer::makeIdentity(false);
    EventLoop loop_;
    std::jthread thread_;
    std::vector<std::unique_ptr<HttpSession>> sessions_;
};

INSTANTIATE_TEST_SUITE_P(OnLoopAndOnCaller, HttpsSessionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnLoop" : "OnCaller"; });

TEST_P(HttpsSessionTest, ASessionKeepsItsConnectionAndJudgesTheCertificateOnce) {
    TlsServer server(first_, 0, 100);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    HttpSession& session = openSession();
    for (int i = 0; i < 3; ++i) {
        const HttpResponse response = get(session, server.port(), pin);
        ASSERT_EQ(response.status, 200) << response.errorText;
        EXPECT_EQ(response.peerFingerprint.empty(), i > 0);
    }
    const std::vector<TlsServer::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].port, seen[0].port);
    EXPECT_EQ(seen[2].port, seen[0].port);
    EXPECT_EQ(pin.shown.size(), 1u);
}

TEST_P(HttpsSessionTest, TheKeyExchangeOffersTheCheapGroupsFirstWhateverTheSystemPrefers) {
    // This machine's policy may put P-384 first; each handshake of a job runs on the one loop.
    TlsServer server(first_, 0, 100);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    ASSERT_EQ(get(openSession(), server.port(), pin).status, 200);
    const std::vector<TlsServer::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_GE(seen[0].offeredGroups.size(), 2u);
    EXPECT_EQ(seen[0].offeredGroups[0], NID_X25519);
    EXPECT_EQ(seen[0].offeredGroups[1], NID_X9_62_prime256v1);
}

TEST_P(HttpsSessionTest, ANewConnectionResumesOnlyItsOwnSessionsTlsSession) {
    // The server closes after every answer, so each request needs a connection.
    TlsServer server(first_, 0, 1);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    HttpSession& session = openSession();
    ASSERT_EQ(get(session, server.port(), pin).status, 200);
    ASSERT_EQ(get(session, server.port(), pin).status, 200);
    HttpSession& other = openSession();
    const HttpResponse fresh = get(other, server.port(), pin);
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

TEST_P(HttpsSessionTest, ACertificateChangedWithinASessionIsStillRefused) {
    Pin pin;
    HttpSession& session = openSession();
    int port = 0;
    {
        TlsServer before(first_, 0, 100);
        port = before.port();
        ASSERT_GT(port, 0);
        ASSERT_EQ(get(session, port, pin).status, 200);
    }
    // The device comes back on the same address with another key; the session still holds the
    // connection it had and a TLS session of the first key.
    TlsServer after(second_, port, 100);
    ASSERT_EQ(after.port(), port);
    const HttpResponse response = get(session, port, pin);
    EXPECT_TRUE(response.peerRefused);
    EXPECT_FALSE(response.sent);
    ASSERT_EQ(pin.shown.size(), 2u);
    EXPECT_NE(pin.shown[1], pin.shown[0]);
    EXPECT_EQ(response.peerFingerprint, pin.shown[1]);
    EXPECT_TRUE(after.seen().empty()) << "a request reached the device";
}

TEST_P(HttpsSessionTest, ABodyPastItsLimitOrARequestPastItsDeadlineEndsTheTransfer) {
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
        const HttpBodySink sink = [&received](std::string_view piece) {
            received += piece.size();
            return true;
        };
        std::promise<HttpResponse> answered;
        std::future<HttpResponse> answer = answered.get_future();
        const std::stop_token noStop;  // lives until `done`, as the request and the sink do
        openSession().start(request, sink, noStop,
                            [&answered](HttpResponse response) { answered.set_value(std::move(response)); });
        const HttpResponse response = answer.get();
        EXPECT_EQ(response.bodyTooLarge, c.tooLarge) << c.path;
        EXPECT_EQ(response.deadlinePassed, c.late) << c.path;
        EXPECT_EQ(response.bodyComplete, !c.tooLarge && !c.late) << c.path;
        EXPECT_LE(received, 65536u) << c.path;
    }
}

TEST_P(HttpsSessionTest, AStopEndsTheTransferUnderWay) {
    // The server holds the answer until the test has the client's: only the stop can end it.
    TlsServer server(first_, 0, 100);
    ASSERT_GT(server.port(), 0);
    Pin pin;
    HttpSession& session = openSession();
    HttpRequest request = requestTo(server.port(), pin);
    request.path = "/held";
    request.receiveTimeoutSeconds = 0;
    std::stop_source stop;
    std::jthread stopper([&] {
        server.waitForHeld();
        stop.request_stop();
    });
    const HttpResponse response = get(session, request, stop.get_token());
    server.release();
    EXPECT_FALSE(response.bodyComplete);
    EXPECT_NE(response.status, 200);
    EXPECT_NE(response.errorCode, 0);
    // The session is still of use after the cut.
    EXPECT_EQ(get(session, server.port(), pin).status, 200);
}

}  // namespace
}  // namespace nimbrel::devsim
