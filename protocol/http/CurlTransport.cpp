#include "protocol/http/CurlTransport.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>

namespace nimbrel {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct Transfer {
    const HttpTransport::BodySink* sink = nullptr;
    const HttpRequest* request = nullptr;
    const std::stop_token* stop = nullptr;
    HttpResponse* response = nullptr;
    std::uint64_t bodyBytes = 0;
    bool sinkRefused = false;
    bool peerChecked = false;
    bool peerAccepted = false;
};

std::string fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

/// What a connection's handshake judges the certificate by: the request under way on the handle
/// that makes the connection. It lives as long as that handle, and so as long as any connection
/// the handle keeps; between requests there is none, and a handshake then accepts nothing.
struct PeerGate {
    Transfer* current = nullptr;
};

/// Where the handshake's verify callback finds its gate.
int gateIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Device certificates are self-signed, so the chain's own verdict is ignored; only the leaf's
// fingerprint decides, once per request, whatever number of times OpenSSL reports on it.
int onVerify(int, X509_STORE_CTX* store) {
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* gate = ssl != nullptr
                     ? static_cast<PeerGate*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), gateIndex()))
                     : nullptr;
    Transfer* transfer = gate != nullptr ? gate->current : nullptr;
    if (transfer == nullptr) return 0;
    if (!transfer->peerChecked) {
        transfer->peerChecked = true;
        transfer->response->peerFingerprint = fingerprintOf(X509_STORE_CTX_get_current_cert(store));
        transfer->peerAccepted = !transfer->response->peerFingerprint.empty() &&
                                 transfer->request->acceptPeer(transfer->response->peerFingerprint);
        transfer->response->peerRefused = !transfer->peerAccepted;
    }
    return transfer->peerAccepted ? 1 : 0;
}

// Older device firmware speaks TLS 1.0 or 1.1 with 1024-bit RSA keys and SHA-1 signatures, which
// OpenSSL's default security level refuses; device connections (only these) go down to level 0.
// The newest version both sides have is still the one negotiated.
CURLcode onSslContext(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    auto* gate = static_cast<PeerGate*>(user);
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1) return CURLE_SSL_CIPHER;
    // Firmware of that age may not know the secure renegotiation extension; nothing here ever
    // renegotiates.
    SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
    if (gate->current != nullptr && gate->current->request->acceptPeer) {
        if (SSL_CTX_set_ex_data(ctx, gateIndex(), gate) != 1) return CURLE_OUT_OF_MEMORY;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, onVerify);
    }
    return CURLE_OK;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer head (after a 100 Continue, say) replaces the one before.
        transfer.response->headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        transfer.response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// The announced length is refused before the body by CURLOPT_MAXFILESIZE_LARGE; a chunked or
// unannounced body is counted here as it comes.
bool withinBodyLimit(Transfer& transfer, std::size_t bytes) {
    transfer.bodyBytes += bytes;
    const std::uint64_t limit = transfer.request->maxBodyBytes;
    if (limit == 0 || transfer.bodyBytes <= limit) return true;
    transfer.response->bodyTooLarge = true;
    return false;
}

void applyLimits(CURL* h, const HttpRequest& request) {
    if (request.maxBodyBytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    if (request.deadline.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
}

/// Tells the deadline's end from the connect and receive time-outs, which curl reports with the
/// same code; the transfer's clock starts a little after the one the deadline runs on.
bool deadlineEnded(CURL* h, const HttpRequest& request, CURLcode result) {
    if (result != CURLE_OPERATION_TIMEDOUT || request.deadline.count() <= 0) return false;
    constexpr curl_off_t kSlackMs = 250;
    curl_off_t elapsedUs = 0;
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &elapsedUs);
    return elapsedUs / 1000 + kSlackMs >= request.deadline.count();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!withinBodyLimit(transfer, size * count)) {
        transfer.sinkRefused = true;
        return 0;
    }
    if (!(*transfer.sink)(std::string_view(data, size * count))) {
        transfer.sinkRefused = true;
        return 0;  // ends the transfer
    }
    return size * count;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = transfer.request->bodyReader(buffer, size * count);
    return n == kAbortBody ? CURL_READFUNC_ABORT : n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.stop->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpResponse noHandle() {
    HttpResponse response;
    response.errorText = "no transfer handle";
    response.errorCode = CURLE_FAILED_INIT;
    return response;
}

enum class Reuse {
    None,       // a new connection and a full handshake
    OfSession,  // the handle's kept connection, or a new one resuming the handle's TLS session
};

HttpResponse performOn(CURL* h, PeerGate& gate, Reuse reuse, const HttpRequest& request,
                       const HttpTransport::BodySink& sink, const std::stop_token& stop) {
    HttpResponse response;
    Transfer transfer{&sink, &request, &stop, &response};
    const std::string url = "https://" + request.host + ":" + std::to_string(request.port) + request.path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Devices carry self-signed certificates: no CA vouches for them; acceptPeer checks them.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
    curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &gate);
    if (reuse == Reuse::None) {
        // The connection must show its certificate: no earlier session is resumed, nothing kept.
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 1L);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
        // A kept connection the device has closed meanwhile is retried on a new one only when
        // the body can be sent again; a streamed body cannot be rewound.
        if (request.bodyReader) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeoutSeconds));
    if (request.receiveTimeoutSeconds > 0) {
        // No byte for that long ends the transfer, as a receive time-out does.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.receiveTimeoutSeconds));
    }
    applyLimits(h, request);
    if (!request.systemProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (request.http10) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    if (!request.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
    if (!request.cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, request.cookie.c_str());

    curl_slist* rawHeaders = nullptr;
    for (const auto& [name, value] : request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        rawHeaders = curl_slist_append(rawHeaders, line.c_str());
    }
    // The device gets the body at once, not after a 100 Continue that it never sends.
    rawHeaders = curl_slist_append(rawHeaders, "Expect:");
    const std::unique_ptr<curl_slist, ListDeleter> headerList(rawHeaders);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    if (request.verb == "GET" || request.verb == "get") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (request.bodyReader) {
            curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
        } else {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        if (request.verb != "POST" && request.verb != "post") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
        }
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    gate.current = &transfer;
    const CURLcode result = curl_easy_perform(h);
    gate.current = nullptr;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.sent = status > 0;
    response.bodyComplete = result == CURLE_OK;
    if (response.peerRefused) {
        response.sent = false;
        response.bodyComplete = false;
    }
    if (result == CURLE_FILESIZE_EXCEEDED) response.bodyTooLarge = true;
    response.deadlinePassed = deadlineEnded(h, request, result);
    if (result != CURLE_OK && !transfer.sinkRefused) {
        response.errorText = curl_easy_strerror(result);
        response.errorCode = static_cast<int>(result);
    }
    return response;
}

// One device's job on one handle: its connection cache keeps the connection alive between
// requests and its TLS session cache lets a new connection skip the full handshake. Both caches
// are the handle's own, so a session made with one device is never offered to another, and a
// new session begins with a full handshake that acceptPeer judges.
class CurlSession final : public HttpSession {
  public:
    CurlSession() : handle_(curl_easy_init()) {}
    HttpResponse perform(const HttpRequest& request, const HttpBodySink& sink,
                         const std::stop_token& stop) override {
        if (!handle_) return noHandle();
        // Keeps the connections and the TLS sessions, forgets every option.
        curl_easy_reset(handle_.get());
        return performOn(handle_.get(), gate_, Reuse::OfSession, request, sink, stop);
    }

  private:
    PeerGate gate_;  // outlives the handle and so every connection it keeps
    const std::unique_ptr<CURL, CurlDeleter> handle_;
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return {};
}

std::vector<std::string> HttpResponse::allHeaders(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) out.push_back(value);
    }
    return out;
}

CurlTransport::CurlTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpSession> CurlTransport::openSession() {
    return std::make_unique<CurlSession>();
}

HttpResponse CurlTransport::perform(const HttpRequest& request, const BodySink& sink,
                                    const std::stop_token& stop) {
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return noHandle();
    PeerGate gate;
    return performOn(curl.get(), gate, Reuse::None, request, sink, stop);
}

}  // namespace nimbrel
