/*
 * Accepts TCP clients one at a time, hands each to an HttpsConnection on its own strand, and takes
 * everything down in stages on stop. A finished accept goes through onAccept(), which registers
 * the connection and asks for the next one. The map holds weak pointers, so it keeps no connection
 * alive; each reports its own end through connectionGone(), which wakes the waits in stop().
 * Sockets run on io_ and routes on routeIo_, each with its own threads.
 */
#include "service/http/HttpsServer.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

#include "service/http/HttpMetrics.h"
#include "service/http/ServerTlsContext.h"

namespace nimbrel::service {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Grace for connections cut at the end of a stop to let their handlers finish.
constexpr std::chrono::milliseconds kCutGrace{2000};
// Pause before accepting again after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRetry{200};

}  // namespace

// shared_ only binds a reference to routeIo_, which is declared later and not yet constructed;
// metrics_ must come before it because its pointer is read here. acceptRetry_ shares the
// acceptor's strand, so its handler never overlaps onAccept().
HttpsServer::HttpsServer(HttpsServerOptions options, const TlsIdentity& identity, const Router& router,
                         MetricsRegistry* metrics)
    : options_(std::move(options)),
      metrics_(metrics != nullptr ? std::make_unique<HttpMetrics>(*metrics) : nullptr),
      shared_{options_, router, metrics_.get(), stopping_, routeIo_},
      tls_(makeServerTlsContext(identity)),
      acceptor_(asio::make_strand(io_)),
      acceptRetry_(acceptor_.get_executor()) {}

HttpsServer::~HttpsServer() {
    stop();
}

void HttpsServer::start() {
    // A non-empty threads_ doubles as the running flag, here and in stop().
    if (!threads_.empty()) return;
    const std::string where = options_.address + ":" + std::to_string(options_.port);
    error_code error;
    const auto address = asio::ip::make_address(options_.address, error);
    if (error) throw std::runtime_error("cannot listen on " + where + ": not an IP address");
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        error_code ignored;
        acceptor_.close(ignored);
        throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    }
    port_ = acceptor_.local_endpoint().port();
    // Without these guards run() would return as soon as a context had nothing to do, which for
    // routeIo_ is right at the start.
    work_.emplace(asio::make_work_guard(io_));
    routeWork_.emplace(asio::make_work_guard(routeIo_));
    accept();
    const auto run = [](asio::io_context& context) {
        // After a handler throws, run() may be entered again without a restart; only a normal
        // return ends the thread.
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception&) {
                // One handler's failure must not take a thread from every other client.
            }
        }
    };
    for (unsigned i = 0; i < std::max(options_.threads, 1u); ++i)
        threads_.emplace_back([this, run] { run(io_); });
    for (unsigned i = 0; i < std::max(options_.routeThreads, 1u); ++i)
        routeThreads_.emplace_back([this, run] { run(routeIo_); });
}

void HttpsServer::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](const error_code& error, tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

void HttpsServer::onAccept(const error_code& error, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error; returning here ends the
    // accept chain instead of renewing it.
    if (stopping_ || !acceptor_.is_open()) return;
    if (error) {
        // These shortages would most likely fail the next accept at once too, so a direct retry
        // would spin.
        if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
            error == asio::error::no_memory) {
            acceptRetry_.expires_after(kAcceptRetry);
            acceptRetry_.async_wait([this](const error_code& waited) {
                if (!waited && !stopping_) accept();
            });
            return;
        }
        return accept();  // the client gave up before we took it
    }
    // Answers and event batches are written whole: nothing is gained by holding back a tail.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<HttpsConnection> connection;
    {
        MutexLock hold(lock_);
        // At the limit the socket is not moved from, so it is still here to be closed below: with
        // 256 allowed and 256 open, the next client gets no handshake.
        if (connections_.size() < options_.maxConnections) {
            const std::uint64_t id = nextId_++;
            connection = std::make_shared<HttpsConnection>(std::move(socket), *tls_, shared_,
                                                           [this, id] { connectionGone(id); });
            connections_.emplace(id, connection);
        }
    }
    if (connection) {
        if (metrics_) metrics_->connectionOpened();
        connection->start();
    } else {
        socket.close(ignored);
        if (metrics_) metrics_->connectionRefused();
    }
    accept();
}

void HttpsServer::connectionGone(std::uint64_t id) {
    {
        MutexLock hold(lock_);
        connections_.erase(id);
    }
    gone_.notify_all();
    if (metrics_) metrics_->connectionClosed();
}

// Callers use the strong references after lock_ is released, because dropping the last one runs
// connectionGone(), which takes lock_. An entry whose connection is already being destroyed yields
// null and is skipped.
std::vector<std::shared_ptr<HttpsConnection>> HttpsServer::liveConnections() {
    std::vector<std::shared_ptr<HttpsConnection>> live;
    MutexLock hold(lock_);
    for (const auto& [id, weak] : connections_)
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
    return live;
}

bool HttpsServer::waitForNoConnections(std::chrono::steady_clock::time_point deadline) {
    MutexLock hold(lock_);
    while (!connections_.empty()) {
        // The last connection may go just as the time runs out, so a timeout still looks at the
        // map.
        if (gone_.wait_until(hold, deadline) == std::cv_status::timeout) return connections_.empty();
    }
    return true;
}

void HttpsServer::stop(std::chrono::milliseconds grace) {
    if (threads_.empty()) return;
    stopping_ = true;
    // On the acceptor's strand, so no connection is taken after the list below is read.
    std::promise<void> closed;
    // The handler may refer to the local promise because this call waits for it.
    asio::post(acceptor_.get_executor(), [this, &closed] {
        error_code ignored;
        acceptor_.close(ignored);
        acceptRetry_.cancel();
        closed.set_value();
    });
    closed.get_future().wait();

    for (const auto& connection : liveConnections()) connection->stop();
    // With the default grace of 5 s and kCutGrace of 2 s, these two waits take about 7 s at most.
    if (!waitForNoConnections(std::chrono::steady_clock::now() + grace)) {
        for (const auto& connection : liveConnections()) connection->cut();
        waitForNoConnections(std::chrono::steady_clock::now() + kCutGrace);
    }
    work_.reset();
    routeWork_.reset();
    io_.stop();
    // Destroying a jthread joins it; the emptied vector also makes a later stop(), such as the
    // destructor's, return at once.
    threads_.clear();
    // A route still running keeps its thread until it returns; the others end now.
    routeIo_.stop();
    routeThreads_.clear();
}

std::size_t HttpsServer::connectionCount() const {
    MutexLock hold(lock_);
    return connections_.size();
}

}  // namespace nimbrel::service
