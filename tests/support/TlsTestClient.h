#pragma once
// A blocking TLS client for the service's HTTPS tests: raw bytes when a test needs to misbehave
// (a trickled header, a stream left unread), whole requests read back through Beast's parser
// otherwise. Every read and write gives up after the client's timeout, so a faulty server fails
// the test rather than hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::test {

class TlsTestClient {
  public:
    struct Options {
        std::string caFile;  // verify the server against this file; empty: no verification
        std::chrono::milliseconds timeout{10'000};
        int maxVersion = 0;  // e.g. TLS1_1_VERSION, to try an old client; 0: the library's newest
    };
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    /// Connects to 127.0.0.1:`port` and shakes hands; `connected()` says whether it worked.
    TlsTestClient(std::uint16_t port, Options options) : options_(std::move(options)) {
        // OpenSSL writes with write(2): a server that has cut us must fail the write, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        context_ = SSL_CTX_new(TLS_client_method());
        if (options_.maxVersion != 0) {
            SSL_CTX_set_min_proto_version(context_, 0);
            SSL_CTX_set_security_level(context_, 0);
            SSL_CTX_set_max_proto_version(context_, options_.maxVersion);
            SSL_CTX_set_cipher_list(context_, "ALL:@SECLEVEL=0");
        }
        if (!options_.caFile.empty()) {
            SSL_CTX_load_verify_locations(context_, options_.caFile.c_str(), nullptr);
            SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto millis = options_.timeout.count();
        timeval limit{static_cast<time_t>(millis / 1000), static_cast<suseconds_t>((millis % 1000) * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = "connect failed";
            return;
        }
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        if (!options_.caFile.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        if (SSL_connect(ssl_) != 1) {
            error_ = lastError();
            return;
        }
        connected_ = true;
    }
    ~TlsTestClient() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(context_);
    }
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    bool connected() const { return connected_; }
    const std::string& error() const { return error_; }
    std::string protocol() const { return ssl_ != nullptr ? SSL_get_version(ssl_) : ""; }

    /// False when the bytes could not all be written.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const int put = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (put <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

    enum class Read { Data, Closed, TimedOut };
    /// Some bytes appended to `out`, or why none came.
    Read readSome(std::string& out) {
        char chunk[16384];
        const int got = SSL_read(ssl_, chunk, sizeof chunk);
        if (got > 0) {
            out.append(chunk, static_cast<std::size_t>(got));
            return Read::Data;
        }
        const int code = SSL_get_error(ssl_, got);
        ERR_clear_error();
        if (code == SSL_ERROR_ZERO_RETURN) return Read::Closed;
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
            (code == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return Read::TimedOut;
        return Read::Closed;  // a reset or an end without close_notify
    }
    /// Reads until the server ends the connection; false when it timed out first.
    bool waitForClose() {
        std::string ignored;
        for (;;) {
            const Read read = readSome(ignored);
            if (read == Read::Closed) return true;
            if (read == Read::TimedOut) return false;
        }
    }

    /// One request written with Beast, its answer read with Beast's parser. Throws when no whole
    /// answer comes.
    Response request(boost::beast::http::verb method, std::string target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     std::string body = {}) {
        boost::beast::http::request<boost::beast::http::string_body> message(method, target, 11);
        message.set(boost::beast::http::field::host, "127.0.0.1");
        for (const auto& [name, value] : headers) message.set(name, value);
        if (!body.empty() || method == boost::beast::http::verb::post ||
            method == boost::beast::http::verb::put)
            message.body() = std::move(body);
        message.prepare_payload();
        std::ostringstream text;
        text << message;
        if (!send(text.str())) throw std::runtime_error("cannot send the request");
        return readResponse();
    }
    Response readResponse() {
        Stream stream{*this};
        Response response;
        boost::system::error_code error;
        boost::beast::http::read(stream, buffer_, response, error);
        if (error) throw std::runtime_error("no whole answer: " + error.message());
        return response;
    }

  private:
    // What Beast's synchronous read needs of a stream.
    struct Stream {
        TlsTestClient& client;
        template <class Buffers>
        std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
            error = {};
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::mutable_buffer piece = *it;
                if (piece.size() == 0) continue;
                const int got = SSL_read(client.ssl_, piece.data(), static_cast<int>(piece.size()));
                if (got > 0) return static_cast<std::size_t>(got);
                ERR_clear_error();
                error = boost::asio::error::eof;
                return 0;
            }
            return 0;
        }
        template <class Buffers>
        std::size_t read_some(const Buffers& buffers) {
            boost::system::error_code error;
            const auto got = read_some(buffers, error);
            if (error) throw boost::system::system_error(error);
            return got;
        }
    };

    static std::string lastError() {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }

    Options options_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
    std::string error_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace nimbrel::test
