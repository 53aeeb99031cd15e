#include "service/http/HttpsConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <utility>

#include "platform/ThreadAnnotations.h"
#include "service/http/EventSubscription.h"
#include "service/http/HttpMetrics.h"
#include "service/http/Router.h"
#include "service/http/SecurityHeaders.h"

namespace nimbrel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 4096;
// Events are written in batches of about this much, so one TLS write carries many of them.
constexpr std::size_t kEventBatchBytes = 256 * 1024;
constexpr std::chrono::milliseconds kShutdownTimeout{2000};

bool isParseError(const error_code& error) {
    return error.category() == beast::http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

/// The event subscription's way into the strand. The subscription may outlive the connection
/// (and the server's threads): once closed, a notify posts nothing.
class HttpsConnection::Wake {
  public:
    Wake(asio::any_io_executor executor, std::weak_ptr<HttpsConnection> connection)
        : executor_(std::move(executor)), connection_(std::move(connection)) {}

    void operator()() {
        MutexLock hold(lock_);
        if (!open_) return;
        asio::post(executor_, [connection = connection_] {
            if (const auto self = connection.lock()) self->pump();
        });
    }
    void close() {
        MutexLock hold(lock_);
        open_ = false;
    }

  private:
    const asio::any_io_executor executor_;
    const std::weak_ptr<HttpsConnection> connection_;
    Mutex lock_;
    bool open_ NIMBREL_GUARDED_BY(lock_) = true;
};

HttpsConnection::HttpsConnection(Socket socket, asio::ssl::context& tls, const Shared& shared,
                                 std::function<void()> onGone)
    : shared_(shared),
      stream_(std::move(socket), tls),
      deadline_(stream_.get_executor()),
      keepAlive_(stream_.get_executor()),
      onGone_(std::move(onGone)) {
    error_code error;
    const auto endpoint = stream_.lowest_layer().remote_endpoint(error);
    if (!error) {
        const auto address = endpoint.address();
        peer_ = address.is_v6() && address.to_v6().is_v4_mapped()
                    ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                    : address.to_string();
    }
}

HttpsConnection::~HttpsConnection() {
    if (onGone_) onGone_();
}

void HttpsConnection::start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (self->stopping_) return self->close();
        self->arm(self->shared_.options.handshakeTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server,
                                      [self](const error_code& error) { self->onHandshake(error); });
    });
}

void HttpsConnection::stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->onStop(); });
}

void HttpsConnection::cut() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void HttpsConnection::onStop() {
    stopping_ = true;
    switch (phase_) {
        case Phase::Handshake:
        case Phase::Idle:
        case Phase::Streaming:
            close();
            break;
        default:
            break;  // a request in flight is answered; the connection closes after it
    }
}

void HttpsConnection::onHandshake(const error_code& error) {
    if (closed_) return;
    if (error) return close();
    readRequest();
}

void HttpsConnection::readRequest() {
    if (closed_) return;
    if (stopping_) return shutdown();
    parser_.emplace();
    parser_->header_limit(shared_.options.headerLimit);
    parser_->body_limit(shared_.options.bodyLimit);
    // A pipelined request may already be here.
    if (buffer_.size() > 0) return readHeader();
    phase_ = Phase::Idle;
    arm(shared_.options.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](const error_code& error, std::size_t count) {
                                self->onFirstBytes(error, count);
                            });
}

void HttpsConnection::onFirstBytes(const error_code& error, std::size_t count) {
    if (closed_) return;
    if (error) return close();
    buffer_.commit(count);
    readHeader();
}

void HttpsConnection::readHeader() {
    phase_ = Phase::Header;
    arm(shared_.options.headerTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& error, std::size_t) { self->onHeader(error); });
}

void HttpsConnection::onHeader(const error_code& error) {
    if (closed_) return;
    if (error) return failRead(error);
    if (parser_->is_done()) return dispatch();
    const auto& header = parser_->get();
    const auto expect = header[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
        // The client waits for our word before it sends the body.
        interim_ =
            std::make_unique<http::response<http::empty_body>>(http::status::continue_, header.version());
        phase_ = Phase::Writing;
        arm(shared_.options.writeTimeout);
        return http::async_write(stream_, *interim_,
                                 [self = shared_from_this()](const error_code& written, std::size_t) {
                                     if (self->closed_) return;
                                     if (written) return self->close();
                                     self->readBody();
                                 });
    }
    readBody();
}

void HttpsConnection::readBody() {
    phase_ = Phase::Body;
    arm(shared_.options.bodyTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& error, std::size_t) { self->onBody(error); });
}

void HttpsConnection::onBody(const error_code& error) {
    if (closed_) return;
    if (error) return failRead(error);
    dispatch();
}

void HttpsConnection::failRead(const error_code& error) {
    requestRoute_.clear();
    requestMethod_.clear();
    request_ = {};
    if (parser_ && parser_->is_header_done()) {
        requestMethod_ = std::string(http::to_string(parser_->get().method()));
        request_.version(parser_->get().version());
    }
    requestRead_ = std::chrono::steady_clock::now();
    if (error == http::error::body_limit)
        return writeReply(
            HttpReply::error(
                http::status::payload_too_large,
                "the body is larger than " + std::to_string(shared_.options.bodyLimit) + " bytes", "body"),
            false);
    if (error == http::error::header_limit)
        return writeReply(HttpReply::error(http::status::request_header_fields_too_large,
                                           "the request header is larger than " +
                                               std::to_string(shared_.options.headerLimit) + " bytes"),
                          false);
    if (isParseError(error))
        return writeReply(HttpReply::error(http::status::bad_request, "the request is not valid HTTP"),
                          false);
    close();  // the client went away or ran out of time
}

void HttpsConnection::dispatch() {
    phase_ = Phase::Handling;
    disarm();
    request_ = parser_->release();
    parser_.reset();
    requestRead_ = std::chrono::steady_clock::now();
    requestMethod_ = std::string(http::to_string(request_.method()));
    // The route may wait (the store, a password check): off the socket threads. Nothing on the
    // strand touches the request meanwhile; a stop or a cut only closes the socket.
    asio::post(shared_.routes, [self = shared_from_this()] {
        HttpReply reply = self->shared_.router.handle(self->request_, self->peer_);
        asio::post(self->stream_.get_executor(),
                   [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
    });
}

void HttpsConnection::answer(HttpReply reply) {
    if (closed_) return;
    requestRoute_ = reply.route;
    if (reply.stream) return startStream(std::move(reply));
    writeReply(std::move(reply), request_.keep_alive() && !stopping_ && !shared_.stopping.load());
}

void HttpsConnection::writeReply(HttpReply reply, bool keepAlive) {
    const unsigned version = request_.version() == 10 ? 10 : 11;
    response_ = {};
    response_.version(version);
    response_.result(reply.status);
    if (!reply.contentType.empty()) response_.set(http::field::content_type, reply.contentType);
    // Inserted, not set: a sign-in may answer with several Set-Cookie headers.
    for (const auto& [name, value] : reply.headers) response_.insert(name, value);
    addSecurityHeaders(response_, reply.cacheable);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keepAlive);
    response_.prepare_payload();
    phase_ = Phase::Writing;
    arm(shared_.options.writeTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this(), keepAlive](const error_code& error, std::size_t) {
                          self->onWritten(error, keepAlive);
                      });
}

void HttpsConnection::onWritten(const error_code& error, bool keepAlive) {
    if (shared_.metrics != nullptr) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - requestRead_;
        shared_.metrics->request(requestMethod_, requestRoute_, response_.result_int(), took.count());
    }
    if (closed_) return;
    if (error) return close();
    if (!keepAlive) return shutdown();
    readRequest();
}

void HttpsConnection::startStream(HttpReply reply) {
    subscription_ = std::move(reply.stream);
    streamResponse_ = std::make_unique<http::response<http::empty_body>>(http::status::ok, 11);
    streamResponse_->set(http::field::content_type, "text/event-stream");
    for (const auto& [name, value] : reply.headers) streamResponse_->insert(name, value);
    addSecurityHeaders(*streamResponse_, false);
    // The body is the events and ends with the connection: no length, no keep-alive.
    streamResponse_->keep_alive(false);
    streamHeader_ = std::make_unique<http::response_serializer<http::empty_body>>(*streamResponse_);
    phase_ = Phase::Streaming;
    arm(shared_.options.writeTimeout);
    http::async_write_header(
        stream_, *streamHeader_,
        [self = shared_from_this()](const error_code& error, std::size_t) { self->onStreamHeader(error); });
    if (shared_.metrics != nullptr) shared_.metrics->request(requestMethod_, requestRoute_, 200, 0.0);
}

void HttpsConnection::onStreamHeader(const error_code& error) {
    if (closed_) return;
    if (error) return close();
    disarm();
    wake_ = std::make_shared<Wake>(stream_.get_executor(), weak_from_this());
    subscription_->setNotify([wake = wake_] { (*wake)(); });
    watchClientClose();
    armKeepAlive();
    pump();
}

void HttpsConnection::watchClientClose() {
    // Nothing more is read from an event-stream client; its end (or a reset) ends the stream.
    stream_.async_read_some(asio::buffer(clientBytes_),
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                                if (self->closed_) return;
                                if (error) return self->close();
                                self->watchClientClose();
                            });
}

void HttpsConnection::pump() {
    if (closed_ || writingEvents_ || !subscription_) return;
    EventSubscription::Batch batch = subscription_->take(kEventBatchBytes);
    if (batch.dropped) return close();
    if (batch.bytes.empty()) {
        if (batch.ended) close();
        return;
    }
    writeEvents(std::move(batch.bytes));
}

void HttpsConnection::writeEvents(std::string bytes) {
    eventBytes_ = std::move(bytes);
    writingEvents_ = true;
    arm(shared_.options.writeTimeout);
    asio::async_write(
        stream_, asio::buffer(eventBytes_),
        [self = shared_from_this()](const error_code& error, std::size_t) { self->onEventsWritten(error); });
}

void HttpsConnection::onEventsWritten(const error_code& error) {
    writingEvents_ = false;
    if (closed_) return;
    if (error) return close();
    disarm();
    armKeepAlive();
    pump();
}

void HttpsConnection::armKeepAlive() {
    keepAlive_.expires_after(shared_.options.eventKeepAlive);
    keepAlive_.async_wait([self = shared_from_this()](const error_code& error) {
        if (error || self->closed_) return;
        if (self->writingEvents_) return self->armKeepAlive();
        self->writeEvents(": keep-alive\n\n");
    });
}

void HttpsConnection::shutdown() {
    if (closed_ || phase_ == Phase::ShuttingDown) return;
    phase_ = Phase::ShuttingDown;
    arm(kShutdownTimeout);
    stream_.async_shutdown([self = shared_from_this()](const error_code&) { self->close(); });
}

void HttpsConnection::close() {
    if (closed_) return;
    closed_ = true;
    phase_ = Phase::Closed;
    deadline_.cancel();
    keepAlive_.cancel();
    if (wake_) wake_->close();
    if (subscription_) subscription_->cancel();
    error_code ignored;
    stream_.lowest_layer().shutdown(Socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

void HttpsConnection::arm(std::chrono::milliseconds timeout) {
    const std::uint64_t generation = ++deadlineGeneration_;
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this(), generation](const error_code& error) {
        if (!error && generation == self->deadlineGeneration_) self->close();
    });
}

void HttpsConnection::disarm() {
    ++deadlineGeneration_;
    deadline_.cancel();
}

}  // namespace nimbrel::service
