#pragma once
// One client of the HTTPS server: the TLS handshake, then requests read by Beast's parser under
// the server's limits and timeouts, each handed to the router and answered; or, when a route
// answers with an event stream, that stream's events until it ends. The socket work runs on the
// connection's own strand, the router on the server's route threads; the server reaches it only
// through `stop` and `cut`.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/http/ApiRequest.h"
#include "service/http/HttpReply.h"
#include "service/http/HttpsServerOptions.h"

namespace nimbrel::service {

class EventSubscription;
class HttpMetrics;
class Router;

class HttpsConnection : public std::enable_shared_from_this<HttpsConnection> {
  public:
    /// What every connection of one server uses; it outlives them all.
    struct Shared {
        const HttpsServerOptions& options;
        const Router& router;
        HttpMetrics* metrics;               // may be null
        const std::atomic<bool>& stopping;  // the server is stopping: answers end their connections
        boost::asio::io_context& routes;    // where the router runs
    };
    using Socket = boost::asio::ip::tcp::socket;

    /// `socket` runs on a strand of its own. `onGone` runs when the connection is destroyed.
    HttpsConnection(Socket socket, boost::asio::ssl::context& tls, const Shared& shared,
                    std::function<void()> onGone);
    ~HttpsConnection();
    HttpsConnection(const HttpsConnection&) = delete;
    HttpsConnection& operator=(const HttpsConnection&) = delete;

    void start();
    /// The server stops: a connection waiting for a request, in its handshake or streaming
    /// events closes now; one with a request in flight answers it, then closes. Any thread.
    void stop();
    /// Closes now, whatever it is doing. Any thread.
    void cut();

  private:
    enum class Phase { Handshake, Idle, Header, Body, Handling, Writing, Streaming, ShuttingDown, Closed };
    class Wake;

    void onHandshake(const boost::system::error_code& error);
    void readRequest();
    void onFirstBytes(const boost::system::error_code& error, std::size_t count);
    void readHeader();
    void onHeader(const boost::system::error_code& error);
    void readBody();
    void onBody(const boost::system::error_code& error);
    void failRead(const boost::system::error_code& error);
    void dispatch();
    void answer(HttpReply reply);
    void writeReply(HttpReply reply, bool keepAlive);
    void onWritten(const boost::system::error_code& error, bool keepAlive);

    void startStream(HttpReply reply);
    void onStreamHeader(const boost::system::error_code& error);
    void watchClientClose();
    void pump();
    void writeEvents(std::string bytes);
    void onEventsWritten(const boost::system::error_code& error);
    void armKeepAlive();

    void onStop();
    void shutdown();
    void close();
    void arm(std::chrono::milliseconds timeout);
    void disarm();

    const Shared& shared_;
    boost::asio::ssl::stream<Socket> stream_;
    boost::asio::steady_timer deadline_;
    boost::asio::steady_timer keepAlive_;
    std::function<void()> onGone_;
    std::string peer_;

    Phase phase_ = Phase::Handshake;
    bool stopping_ = false;
    bool closed_ = false;
    std::uint64_t deadlineGeneration_ = 0;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    HttpMessage request_;
    boost::beast::http::response<boost::beast::http::string_body> response_;
    std::unique_ptr<boost::beast::http::response<boost::beast::http::empty_body>> interim_;
    std::chrono::steady_clock::time_point requestRead_;
    std::string requestMethod_;
    std::string requestRoute_;

    std::shared_ptr<EventSubscription> subscription_;
    std::shared_ptr<Wake> wake_;
    std::unique_ptr<boost::beast::http::response_serializer<boost::beast::http::empty_body>> streamHeader_;
    std::unique_ptr<boost::beast::http::response<boost::beast::http::empty_body>> streamResponse_;
    std::string eventBytes_;
    bool writingEvents_ = false;
    char clientBytes_[512];
};

}  // namespace nimbrel::service
