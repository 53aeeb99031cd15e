// A real Prometheus scrapes the service's `/metrics` over HTTPS with a bearer token, verifying
// the server against its self-made certificate, and gives a series back through its query API:
// the text format, the label escaping, TLS and the authorizer as a real scraper sees them.

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "service/http/MetricsRoute.h"
#include "support/ChildProcess.h"
#include "support/HttpsTestBed.h"

namespace nimbrel::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The one test runs a whole scrape: it serves a gauge over HTTPS, writes a configuration pointing
// a separate scraper process at that server, and waits until the test bed has recorded enough
// requests for /metrics. Only then does query() ask the scraper, over plain HTTP, for the series
// it stored. The order is fixed by what each step needs: the server's port goes into the
// configuration, so the server starts first, and the scraper must have stored samples before a
// query can return any.
constexpr const char* kPrometheus = "/usr/bin/prometheus";

// Binding with port 0 lets the kernel choose an unused port, and getsockname reads the choice
// back. The socket is closed before returning so that the child process can bind the number
// itself.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel stores the port in network byte order. Port 9090 is 0x2382; read unconverted on a
    // little-endian machine it would be 0x8223, or 33315.
    return ntohs(address.sin_port);
}

// Encodes more than a URL strictly requires, which is harmless because the receiver decodes it all
// back: up{job="nimbrel"} becomes up%7Bjob%3D%22nimbrel%22%7D.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15. A signed char from 0x80
    // up would be negative and index before kHex.
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

/// Prometheus' answer to an instant query, or nothing when it did not answer within 10 s.
std::optional<Json::Value> query(std::uint16_t port, const std::string& promql) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request(http::verb::get, "/api/v1/query?query=" + percentEncoded(promql),
                                             11);
    request.set(http::field::host, "127.0.0.1");
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    bool answered = false;
    // Set once, before the connect, and not renewed, so the ten seconds cover connecting, writing
    // and reading together. The stream's timeout acts on asynchronous operations only, hence the
    // chain of callbacks.
    stream.expires_after(std::chrono::seconds(10));
    stream.async_connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
        [&](const beast::error_code& connected) {
            // Returning without starting the next operation leaves the context with no work, so
            // run() ends with answered still false.
            if (connected) return;
            http::async_write(stream, request, [&](const beast::error_code& written, std::size_t) {
                if (written) return;
                http::async_read(stream, buffer, response,
                                 [&](const beast::error_code& read, std::size_t) { answered = !read; });
            });
        });
    // Runs the handlers on this thread and returns when none is pending, so the locals they
    // capture by reference are still alive.
    io.run();
    if (!answered) return std::nullopt;
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const auto& body = response.body();
    if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors)) return std::nullopt;
    return value;
}

TEST(MetricsPrometheusScrapeTest, PrometheusScrapesOverHttpsWithItsTokenAndQueriesASeriesBack) {
    // A developer's machine may lack the program, but on CI a skip would hide that the test never
    // ran, so there it fails.
    if (::access(kPrometheus, X_OK) != 0) {
        if (std::getenv("CI") != nullptr) FAIL() << kPrometheus << " is missing (Debian package prometheus)";
        GTEST_SKIP() << kPrometheus << " is missing: install Debian's prometheus to run this test";
    }
    test::HttpsTestBed bed;
    bed.access.addToken("scrape-token", "prometheus", Role::Viewer);
    addMetricsRoute(bed.router, bed.metrics);
    // A label value with every character the format escapes.
    const std::string model = "ZR \"100\" \\ rev\nB";
    bed.metrics.gauge("nimbrel_test_devices_answering", "Devices answering, by model.", {"model"})
        .with({model})
        .set(42);
    bed.start();

    const auto& folder = bed.folder.path();
    const std::uint16_t webPort = freeLoopbackPort();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child process starts.
    std::ofstream(folder / "token") << "scrape-token";
    std::ofstream(folder / "prometheus.yml") << "global:\n"
                                                "  scrape_interval: 1s\n"
                                                "  scrape_timeout: 1s\n"
                                                "scrape_configs:\n"
                                                "  - job_name: nimbrel\n"
                                                "    scheme: https\n"
                                                "    metrics_path: /metrics\n"
                                                "    authorization:\n"
                                                "      type: Bearer\n"
                                                "      credentials_file: "
                                             << (folder / "token").string()
                                             << "\n"
                                                "    tls_config:\n"
                                                "      ca_file: "
                                             << bed.identity.certificatePath().string()
                                             << "\n"
                                                "    static_configs:\n"
                                                "      - targets: ['127.0.0.1:"
                                             << bed.server->port() << "']\n";
    // Kept in a named string because the child's options take a bare pointer to its characters.
    const std::string log = (folder / "prometheus.log").string();
    test::ChildProcess prometheus({kPrometheus, "--config.file=" + (folder / "prometheus.yml").string(),
                                   "--storage.tsdb.path=" + (folder / "data").string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                                  {.stderrPath = log.c_str()});

    // Two scrapes asked: the first one's samples are stored by the time the second starts.
    ASSERT_TRUE(bed.access.waitForPath("/metrics", 2, std::chrono::seconds(60)))
        << "no scrape came; Prometheus' log is in " << log;
    for (const auto& asked : bed.access.asked()) EXPECT_EQ(asked.authorization, "Bearer scrape-token");

    std::optional<Json::Value> answer;
    // Each turn queries first and then waits for one more scrape, giving up after six queries. If
    // the last answer is still missing or empty, the assertions after the loop report it.
    for (int scrape = 3; scrape <= 8; ++scrape) {
        answer = query(webPort, "nimbrel_test_devices_answering");
        if (answer && (*answer)["data"]["result"].size() > 0) break;
        ASSERT_TRUE(bed.access.waitForPath("/metrics", scrape, std::chrono::seconds(30)));
    }
    ASSERT_TRUE(answer) << "Prometheus' query API did not answer";
    const Json::Value& result = (*answer)["data"]["result"];
    ASSERT_EQ(result.size(), 1u) << answer->toStyledString();
    // The label must equal the original string after being escaped by the service, unescaped by
    // the scraper and carried through JSON.
    EXPECT_EQ(result[0]["metric"]["model"].asString(), model);
    EXPECT_EQ(result[0]["metric"]["job"].asString(), "nimbrel");
    // An instant query gives each value as a pair of timestamp and text, so the sample is at index
    // 1 and is compared as a string.
    EXPECT_EQ(result[0]["value"][1].asString(), "42");

    // The scrapes themselves succeeded (TLS verified, token accepted, text parsed).
    const auto up = query(webPort, "up{job=\"nimbrel\"}");
    ASSERT_TRUE(up);
    ASSERT_EQ((*up)["data"]["result"].size(), 1u);
    EXPECT_EQ((*up)["data"]["result"][0]["value"][1].asString(), "1");
}

}  // namespace
}  // namespace nimbrel::service
