#pragma once
// The service's HTTPS server (Beast on Asio, TLS through OpenSSL; no plain HTTP): accepts on one
// address, runs every connection on a fixed pool of threads and the routes on another, and answers
// through a router.
//
//     HttpsServer server(options, identity, router, &metrics);
//     server.start();           // listening when it returns; throws when it cannot
//     ...
//     server.stop();            // or the destructor: no thread is left running

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "service/http/HttpsConnection.h"
#include "service/http/HttpsServerOptions.h"

namespace nimbrel::service {

class HttpMetrics;
class MetricsRegistry;
class Router;
class TlsIdentity;

class HttpsServer {
  public:
    /// `router` (its routes all added) and `metrics` (when given) outlive the server. Throws
    /// TlsIdentityError when the TLS library refuses the identity.
    HttpsServer(HttpsServerOptions options, const TlsIdentity& identity, const Router& router,
                MetricsRegistry* metrics = nullptr);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    /// Binds, listens and starts the threads. Throws std::runtime_error naming the address when
    /// it cannot listen there.
    void start();
    /// The port listened on (the one chosen when the options said 0).
    std::uint16_t port() const { return port_; }

    /// Stops accepting; connections waiting for a request or streaming events close at once,
    /// requests in flight are answered. Whatever is still open after `grace` is cut. Returns when
    /// every connection is gone and the threads have ended; a route still running keeps its
    /// thread (and so this call) until it returns. Never from a route.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    std::size_t connectionCount() const;

  private:
    void accept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void connectionGone(std::uint64_t id);
    /// The live connections, to be told something outside the lock.
    std::vector<std::shared_ptr<HttpsConnection>> liveConnections();
    /// Waits until no connection is left or `deadline` passes; true when none is left.
    bool waitForNoConnections(std::chrono::steady_clock::time_point deadline);

    const HttpsServerOptions options_;
    std::unique_ptr<HttpMetrics> metrics_;
    std::atomic<bool> stopping_{false};
    const HttpsConnection::Shared shared_;
    std::unique_ptr<boost::asio::ssl::context> tls_;

    mutable Mutex lock_;
    std::condition_variable_any gone_;
    std::map<std::uint64_t, std::weak_ptr<HttpsConnection>> connections_ NIMBREL_GUARDED_BY(lock_);
    std::uint64_t nextId_ NIMBREL_GUARDED_BY(lock_) = 0;

    // Connections and their pending handlers end with the context, before the state above.
    boost::asio::io_context io_;
    // The routes' own; gone before io_, as what waits there holds connections.
    boost::asio::io_context routeIo_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> routeWork_;
    std::uint16_t port_ = 0;
    std::vector<std::jthread> threads_;
    std::vector<std::jthread> routeThreads_;
};

}  // namespace nimbrel::service
