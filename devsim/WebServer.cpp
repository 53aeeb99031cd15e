/*
 * Plays the web side of all simulated devices on one HTTPS port. A connection's local address
 * picks the device, first during the TLS hello, where older TLS or another certificate may be set,
 * and again for each request. A request then goes through handle, which waits the device's delay,
 * lets answer work out a page under the state lock, and turns that page into a response, with
 * downloads cut, slowed or padded as the profile says. Requests run on the library's pool threads,
 * so the per-device state is touched only under stateMutex_. Call open once to bind and start
 * serving; stop wakes every wait before it joins the server thread.
 */
#include "devsim/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "devsim/RequestRecorder.h"
#include "devsim/SimDevice.h"
#include "platform/FileReplace.h"
#include "protocol/FrameHeader.h"
#include "protocol/Gzip.h"
#include "protocol/Md5.h"

namespace nimbrel::devsim {

namespace {

// The library keeps one pool thread on a connection for as long as it is kept alive, so this is
// also the number of connections served at once; further ones wait in the queue.
constexpr int kServerThreads = 128;
constexpr const char* kLoginPage = "<html><head><title>Login</title></head><body>login</body></html>";
constexpr const char* kPasswordModified = "/Login_password_modified.asp?checkvalue=1";
// 4 MiB, or 4194304 bytes. A body of exactly this size still passes; one byte more is answered
// with 413.
constexpr std::size_t kMaxBody = 4u << 20;
constexpr const char* kFormTypeHeader = "X-Devsim-Form-Type";

// The content type the client sent, also for an upload whose header the pre-routing hook has moved
// aside. Code that reads Content-Type directly would find nothing for multipart requests.
std::string contentType(const httplib::Request& request) {
    return request.has_header(kFormTypeHeader) ? request.get_header_value(kFormTypeHeader)
                                               : request.get_header_value("Content-Type");
}

}  // namespace

// Valid from now for a year: a P-256 key signed with SHA-256, or for older firmware a 1024-bit
// RSA key signed with SHA-1.
WebServer::Identity WebServer::makeIdentity(bool legacy) {
    WebServer::Identity made;
    made.key.reset(legacy ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    X509* const cert = made.cert.get();
    if (!made.key || !cert) throw std::runtime_error("cannot make the web server's key");
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Starts a minute in the past, so a client whose clock runs slightly behind does not see a
    // certificate that is not valid yet.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("nimbrel-devsim"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed. The signature
    // below covers every field, so anything set after it would make the certificate invalid.
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, made.key.get(), legacy ? EVP_sha1() : EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the certificate");
    return made;
}

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

/// The identity kept in `folder` under `name`, made and written there (owner only) when absent.
WebServer::Identity keptIdentity(const std::filesystem::path& folder, const std::string& name, bool legacy) {
    // Without a folder nothing is kept, and each start presents new keys and certificates. With
    // one, a client that remembers a device's certificate meets the same one after a restart.
    if (folder.empty()) return WebServer::makeIdentity(legacy);
    const std::filesystem::path path = folder / (name + ".pem");
    if (const std::unique_ptr<FILE, FileCloser> in(std::fopen(path.c_str(), "re")); in) {
        WebServer::Identity read;
        // The key is read before the certificate because they are written in that order. The PEM
        // reader skips blocks of another type, so asking for the certificate first would run past
        // the key.
        read.key.reset(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
        read.cert.reset(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
        if (!read.key || !read.cert) throw std::runtime_error("cannot read " + path.string());
        return read;
    }
    WebServer::Identity made = WebServer::makeIdentity(legacy);
    std::filesystem::create_directories(folder);
    // O_EXCL makes the open fail if the file has appeared since the look above, so another
    // process's identity is not overwritten. The mode is given at creation, so the key is at no
    // moment readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::unique_ptr<FILE, FileCloser> out(fd >= 0 ? ::fdopen(fd, "w") : nullptr);
    // Once fdopen succeeds the stream owns the descriptor and closes it. Only when fdopen fails is
    // it still ours to close.
    if (fd >= 0 && !out) ::close(fd);
    if (!out || PEM_write_PrivateKey(out.get(), made.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_X509(out.get(), made.cert.get()) != 1)
        throw std::runtime_error("cannot write " + path.string());
    return made;
}

// Gives the four identities the slots 0 to 3: plain 0, rotated 1, legacy 2, legacy and rotated 3.
// open fills the slots and onClientHello picks from them with the same formula.
constexpr std::size_t identityIndex(bool legacy, bool rotated) {
    return (legacy ? 2 : 0) + (rotated ? 1 : 0);
}

// Splits the header at semicolons and drops the spaces before each pair: for "a=1;
// Password508=abc" and the name Password508 it returns "abc". The equals sign is part of the
// comparison, so a longer name with the same start does not match. An absent cookie gives an empty
// string, which hashAccepted refuses.
std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        const auto end = header.find(';', at);
        std::string pair = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

std::string defaultConfig(const DeviceProfile& p) {
    std::string text = "[system]\nmodel=" + p.model + "\nmac=" + p.mac + "\nfirmware=" + p.firmware +
                       "\n[lan]\nipaddr=" + p.ip + "\nnetmask=" + p.mask + "\n[wlan]\n";
    // Long enough that it arrives in several pieces.
    for (int i = 0; i < 64; ++i) text += "ssid" + std::to_string(i) + "=network-" + std::to_string(i) + "\n";
    return text;
}

}  // namespace

// What the server remembers about one device between requests. The device pointer is set in the
// constructor and stays the same, so it is read without a lock; the other fields change while
// requests are answered and need stateMutex_.
struct WebServer::DeviceState {
    const SimDevice* device = nullptr;
    // Empty until a client asks for a nonce, and again after a logout or restart. While it is
    // empty no hash is accepted.
    std::string nonce;
    std::string nonceUser;
    bool serverSession = false;  // flag 0x800: the login the server keeps itself
    std::string config;
    // An uploaded configuration waiting for the save step; until then downloads still give the old
    // one.
    std::optional<std::string> pendingConfig;
    bool scriptRunning = false;
    // Status requests still to be answered with RUNNING before the script counts as finished.
    unsigned runningPolls = 0;
    // The results a finished script left: a range made as it is asked for, less those deleted.
    unsigned resultFirst = 0;
    unsigned resultCount = 0;
    // Holds only numbers inside the current result range, since resultNumber checks them before
    // they are added. The count of results left relies on this.
    std::set<unsigned> deleted;
    std::string time;
    unsigned restarts = 0;
};

// The outcome of answer, holding its own copy of the text, so that handle can build the response
// and record the request after the state lock is released.
struct WebServer::Page {
    int status = 200;
    std::string body;
    std::string location;
    bool cut = false;   // the body stops half-way through the announced length
    bool file = false;  // a file download: the profile's file misbehaviours apply
};

// The devices are kept as plain pointers and read from the server's threads, so they must outlive
// this object.
WebServer::WebServer(std::vector<SimDevice*> devices, RequestRecorder* recorder,
                     std::filesystem::path certificateFolder)
    : recorder_(recorder), certificateFolder_(std::move(certificateFolder)) {
    for (const SimDevice* device : devices) {
        // Devices sharing an address: the first one configured answers.
        if (devices_.contains(device->profile().ip)) continue;
        auto state = std::make_unique<DeviceState>();
        state->device = device;
        state->config = device->profile().web.config.value_or(defaultConfig(device->profile()));
        const std::string& file = device->profile().web.configFile;
        std::error_code ec;
        // Writes the configuration file only when there is none yet. An existing file is left as
        // it is, so a configuration saved in an earlier run is what the next download returns.
        if (!file.empty() && !std::filesystem::exists(file, ec) && !replaceFileWhole(file, state->config)) {
            throw std::runtime_error(file + ": the configuration file cannot be written");
        }
        // The key stays the configured address even after the device moves; deviceAt allows for
        // that.
        devices_.emplace(device->profile().ip, std::move(state));
    }
}

WebServer::~WebServer() {
    stop();
}

// The flag is set and announced first, so that delays and endless or slow downloads end; otherwise
// the join would wait for them. It may run before open or a second time, as the destructor does
// after an explicit stop.
void WebServer::stop() {
    {
        MutexLock guard(stopMutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Everything that can fail while setting up the port happens on the caller's thread and throws.
// The server thread starts last, with the socket already listening, so clients that connect before
// it runs wait in the backlog.
void WebServer::open(std::uint16_t port) {
    for (const bool legacy : {false, true}) {
        for (const bool rotated : {false, true}) {
            identities_[identityIndex(legacy, rotated)] = keptIdentity(
                certificateFolder_,
                std::string("web") + (legacy ? "-legacy" : "") + (rotated ? "-rotated" : ""), legacy);
        }
    }
    const Identity& first = identities_[identityIndex(false, false)];
    server_ = std::make_unique<httplib::SSLServer>(first.cert.get(), first.key.get());
    if (!server_->is_valid()) throw std::runtime_error("cannot set up the web server's TLS");
    SSL_CTX_set_client_hello_cb(server_->ssl_context(), onClientHello, this);
    // The library takes ownership of the queue returned here and deletes it when serving ends.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // A client keeps its connection to a device for a job's requests, as device servers allow.
    // An answer goes out in several writes; on a kept connection the client acknowledges late,
    // and Nagle's rule would hold each answer's last write back for that acknowledgement.
    server_->set_keep_alive_max_count(100);
    server_->set_tcp_nodelay(true);
    // The library listens with a backlog of 5: the connects of a parallel job overflow it, and
    // each SYN dropped costs its client a second before it tries again. Listening again on the
    // bound socket changes only the backlog.
    server_->set_socket_options([this](int socket) {
        // Setting this hook replaces the library's own socket options, so they are applied here by
        // hand. The hook is also where the listening descriptor becomes known for the second
        // listen below.
        httplib::default_socket_options(socket);
        listenSocket_ = socket;
    });
    route();
    if (!server_->bind_to_port("0.0.0.0", port))
        throw std::runtime_error("bind web port " + std::to_string(port));
    if (listenSocket_ < 0 || ::listen(listenSocket_, SOMAXCONN) != 0)
        throw std::runtime_error("listen on web port " + std::to_string(port));
    thread_ = std::jthread([this] { server_->listen_after_bind(); });
}

void WebServer::route() {
    const auto any = [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        // Returning false makes the library stop reading, so an oversized body is not collected
        // any further. Such a request gets its 413 without reaching handle, and is therefore
        // neither delayed nor recorded.
        reader([&](const char* data, std::size_t length) {
            if (body.size() + length > kMaxBody) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge) {
            response.status = 413;
            return;
        }
        handle(request, response, body);
    };
    const auto get = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, {});
    };
    // The device's upload form puts its boundary on delimiter lines without the two leading
    // hyphens, which the library's form parser does not find; the body is taken whole instead and
    // checked here. The request object the hook sees is the library's own, not a const one.
    server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        auto& editable = const_cast<httplib::Request&>(request);
        const auto it = editable.headers.find("Content-Type");
        if (it != editable.headers.end() && it->second.starts_with("multipart/form-data")) {
            // Copied before the erase, which destroys the string the iterator points to.
            const std::string type = it->second;
            editable.headers.erase(it);
            editable.headers.emplace(kFormTypeHeader, type);
        }
        // Unhandled tells the library to go on to the routes below; the hook only changes the
        // headers.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(".*", get);
    server_->Post(".*", any);
}

WebServer::DeviceState* WebServer::deviceFor(const httplib::Request& request) {
    return deviceAt(request.local_addr);
}

// Finds the device that is at this address now. An entry under its configured address counts only
// if the device is still there. If a device moved from address A to address B, a request to A
// finds its entry but not its address, and the search then looks for another device that has moved
// to A.
WebServer::DeviceState* WebServer::deviceAt(const std::string& localAddress) {
    const auto it = devices_.find(localAddress);
    if (it != devices_.end() && it->second->device->ipText() == localAddress) return it->second.get();
    // A device that moved serves at its new address only.
    for (const auto& [address, state] : devices_) {
        if (state->device->ipText() == localAddress) return state.get();
    }
    return nullptr;
}

// The device is known only once the connection's local address is: each device's TLS version and
// certificate are set on its own connection before the server answers the hello.
int WebServer::onClientHello(SSL* ssl, int* alert, void* self) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(SSL_get_fd(ssl), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr)
        return SSL_CLIENT_HELLO_SUCCESS;
    auto& server = *static_cast<WebServer*>(self);
    const DeviceState* state = server.deviceAt(text);
    if (state == nullptr) return SSL_CLIENT_HELLO_SUCCESS;
    const WebProfile& web = state->device->profile().web;
    if (!web.legacyTls && !web.rotatedCert) return SSL_CLIENT_HELLO_SUCCESS;
    const Identity& identity = server.identities_[identityIndex(web.legacyTls, web.rotatedCert)];
    bool ok = true;
    if (web.legacyTls) {
        // Comes before the certificate is set: at higher security levels OpenSSL refuses a
        // 1024-bit RSA key, a SHA-1 signature and TLS 1.0. Only this connection is changed, not
        // the context that the other devices share.
        SSL_set_security_level(ssl, 0);
        ok = SSL_set_min_proto_version(ssl, TLS1_VERSION) == 1 &&
             SSL_set_max_proto_version(ssl, TLS1_VERSION) == 1 &&
             SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0") == 1;
    }
    // The certificate goes in before its key, so that the key is checked against the certificate
    // it belongs to.
    ok = ok && SSL_use_certificate(ssl, identity.cert.get()) == 1 &&
         SSL_use_PrivateKey(ssl, identity.key.get()) == 1;
    if (ok) return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
}

// A sleep that stop can cut short: the wait ends when the time is up or as soon as stopping_ is
// set. The wait gives up the mutex, so several requests can be delayed at once.
void WebServer::delay(unsigned milliseconds) {
    if (milliseconds == 0) return;
    MutexLock guard(stopMutex_);
    stopped_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                      [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return stopping_; });
}

void WebServer::handle(const httplib::Request& request, httplib::Response& response,
                       const std::string& body) {
    DeviceState* state = deviceFor(request);
    if (state == nullptr) {
        response.status = 404;
        return;
    }
    const DeviceProfile& profile = state->device->profile();
    // Waits before the state lock is taken. That lock is shared by all devices, so waiting under
    // it would make one slow device hold up the others.
    delay(profile.web.delayMs);
    Page page;
    {
        MutexLock guard(stateMutex_);
        page = answer(*state, request, body);
    }
    response.status = page.status;
    if (!page.location.empty()) response.set_header("Location", page.location);
    // File misbehaviours go before the cut: a profile that sets a file size or a slow or endless
    // download gets that, and page.cut matters only when serveFile declines.
    if (page.file && serveFile(profile.web, page.body, response)) {
        // Sent as the device's file misbehaviours say.
    } else if (page.cut) {
        // The library calls the provider after this function has returned, so the lambda carries
        // its own copy. For a body of 1000 bytes the answer announces 1000 and sends 500; the next
        // call comes with offset 500 and returns false, which breaks off the transfer.
        const std::string full = std::move(page.body);
        response.set_content_provider(full.size(), "application/octet-stream",
                                      [full](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // the device stops here
                                          sink.write(full.data(), full.size() / 2);
                                          return true;
                                      });
    } else {
        response.set_content(page.body, "text/html");
    }
    if (recorder_ != nullptr) {
        std::map<std::string, std::string> headers;
        for (const char* name : {"Cookie", "Referer", "Accept", "User-Agent", "Pragma"}) {
            if (request.has_header(name)) headers[name] = request.get_header_value(name);
        }
        if (const std::string type = contentType(request); !type.empty()) headers["Content-Type"] = type;
        // The version and TLS entries are not headers the client sent; they put the HTTP and TLS
        // versions of the connection into the same record.
        headers["version"] = request.version;
        if (request.ssl != nullptr) headers["tls"] = SSL_get_version(request.ssl);
        recorder_->recordWeb(profile.ip, request.method, request.target, page.status, headers, body);
    }
}

// Sets up the body of a download and returns true, or returns false when the profile asks for
// nothing special and the caller should send the body itself. The providers run after this
// function returns, so they hold copies of the body.
bool WebServer::serveFile(const WebProfile& web, const std::string& body, httplib::Response& response) {
    constexpr std::size_t kPiece = 64 * 1024;
    // The larger of the two sizes, so a configured size pads a file but does not shorten it: 100
    // with a body of 1000 bytes still gives 1000.
    const std::uint64_t size = std::max<std::uint64_t>(web.fileBytes, body.size());
    // The bytes of the file at `offset`: the body, then padding up to the size asked for.
    const auto bytesAt = [body](std::uint64_t offset, std::size_t length) {
        std::string piece;
        if (offset < body.size()) piece = body.substr(static_cast<std::size_t>(offset), length);
        piece.resize(length, '#');
        return piece;
    };
    if (web.misbehaves(WebMisbehaviour::EndlessDownload)) {
        // Sent in chunks, so no length is announced and the client cannot tell that the end will
        // not come. It stops when a write fails or the server stops.
        response.set_chunked_content_provider(
            "application/octet-stream", [this, bytesAt](std::size_t offset, httplib::DataSink& sink) {
                const std::string piece = bytesAt(offset, kPiece);
                return !stopping() && sink.write(piece.data(), piece.size());
            });
        return true;
    }
    if (web.misbehaves(WebMisbehaviour::TrickleDownload)) {
        response.set_chunked_content_provider(
            "application/octet-stream", [this, bytesAt, size](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                const std::string piece =
                    bytesAt(offset, static_cast<std::size_t>(std::min<std::uint64_t>(2, size - offset)));
                if (!sink.write(piece.data(), piece.size())) return false;
                delay(1000);
                return !stopping();
            });
        return true;
    }
    if (web.fileBytes == 0) return false;
    response.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [this, bytesAt, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::string piece = bytesAt(
                offset, std::min<std::size_t>({length, kPiece, static_cast<std::size_t>(size - offset)}));
            return !stopping() && sink.write(piece.data(), piece.size());
        });
    return true;
}

bool WebServer::stopping() {
    MutexLock guard(stopMutex_);
    return stopping_;
}

// Accepts the MD5 text of password and nonce, or of password, nonce and the user named when the
// nonce was requested. The password is the web one if configured, else that of the first login,
// else empty. The nonce is not used up, because the cookie brings the same hash with every
// request.
bool WebServer::hashAccepted(const DeviceState& state, const std::string& hash) const {
    const WebProfile& web = state.device->profile().web;
    if (web.misbehaves(WebMisbehaviour::RejectLogin) || state.nonce.empty() || hash.empty()) return false;
    const DeviceProfile& profile = state.device->profile();
    const std::string password =
        web.password.value_or(profile.logins.empty() ? "" : profile.logins.front().password);
    const std::string plain = toHex(md5(password + state.nonce));
    const std::string withUser = toHex(md5(password + state.nonce + state.nonceUser));
    return hash == withUser || (hash == plain && !web.misbehaves(WebMisbehaviour::UserHashOnly));
}

// With the flag set, the login made through /checkCookie counts and the request's own cookie is
// not looked at. Otherwise the cookie is checked anew each time, so replacing the nonce ends the
// login.
bool WebServer::loggedIn(DeviceState& state, const httplib::Request& request) {
    const std::uint16_t flags = state.device->profile().flags;
    if (flags & capability::kWebCookieByRequest) return state.serverSession;
    const std::string name = (flags & capability::kCipher) ? "ssionID1" : "Password508";
    return hashAccepted(state, cookieValue(request.get_header_value("Cookie"), name));
}

// Called with stateMutex_ held, so it must not wait. The order of the tests matters: nonce and
// cookie check come before the login test because they are how a client logs in, and the
// empty-body case comes after it so that logging in still works.
WebServer::Page WebServer::answer(DeviceState& state, const httplib::Request& request,
                                  const std::string& body) {
    const DeviceProfile& profile = state.device->profile();
    const WebProfile& web = profile.web;
    const std::string& path = request.path;
    const auto redirect = [](std::string location, std::string text = {}) {
        return Page{302, std::move(text), std::move(location)};
    };
    const auto page = [](std::string text) { return Page{200, std::move(text), {}}; };

    if (path == "/webNonce") {
        static thread_local std::mt19937 random(std::random_device{}());
        state.nonceUser = request.get_param_value("user");
        // A new nonce ends the login before it, in either way of keeping one.
        state.serverSession = false;
        if (web.misbehaves(WebMisbehaviour::ShortNonce)) {
            state.nonce = "5a3f1";
        } else {
            state.nonce.clear();
            for (int i = 0; i < 16; ++i) state.nonce += "0123456789abcdef"[random() % 16];
        }
        return page(state.nonce);
    }
    if (path == "/checkCookie") {
        const std::string name = (profile.flags & capability::kCipher) ? "ssionID1" : "Password508";
        // The answer is OK whether or not the hash was right; a client learns the result from the
        // next page it asks for.
        state.serverSession = hashAccepted(state, request.get_param_value(name.c_str()));
        return page("OK");
    }
    const bool in = loggedIn(state, request);
    if (path == "/Logout.asp") return in ? page("<html>logout</html>") : redirect("/Login.asp");
    if (!in) {
        // Pages behind the login: an empty redirect for the pages, the login page for the files.
        if (path == "/config.ini" || path.starts_with("/iw_protocol/diag/runscript_result_get") ||
            path == "/iw_protocol/diag/onekeyinfo") {
            // Sent with status 200, so a client has to look at the content to notice that it got
            // the login page instead of its file.
            return page(kLoginPage);
        }
        return redirect("/Login.asp");
    }
    if (web.misbehaves(WebMisbehaviour::EmptyBody)) return page("");
    if (path == "/home.asp") {
        if (web.misbehaves(WebMisbehaviour::PasswordModified) && request.has_param("rndnum")) {
            return redirect(kPasswordModified, "<html>change your password</html>");
        }
        return page("<html>home of " + profile.model + "</html>");
    }
    if (path == "/forms/web_SetLogout") {
        // Without a nonce the old cookie no longer matches. /Logout.asp above only shows a page
        // and leaves the login as it is.
        state.nonce.clear();
        state.serverSession = false;
        return page("<html>logged out</html>");
    }
    if (path == "/config.ini") {
        // With a file configured, it is read again for each download, so a change made to it from
        // outside shows up without a restart.
        if (!web.configFile.empty()) {
            state.config.clear();
            if (!readFileWhole(web.configFile, state.config))
                return Page{500, "<html>no configuration</html>", {}};
        }
        Page file = page(state.config);
        file.cut = web.misbehaves(WebMisbehaviour::CutDownload);
        file.file = true;
        return file;
    }
    const bool post = request.method == "POST";
    const auto formFile = [&](const std::string& part) -> std::optional<std::string> {
        static constexpr std::string_view kType = "multipart/form-data; boundary=";
        const std::string type = contentType(request);
        if (!type.starts_with(kType)) return std::nullopt;
        const std::string boundary = type.substr(kType.size());
        // Accepts 29 hyphens followed by at least four digits, the last three of them zeros: the
        // first character that is not a hyphen stands at index 29, and 29 plus 4 gives the least
        // length of 33.
        if (boundary.size() < 33 || boundary.find_first_not_of('-') != 29 || !boundary.ends_with("000") ||
            boundary.find_first_not_of("0123456789", 29) != std::string::npos) {
            return std::nullopt;
        }
        const std::string head =
            boundary + "\r\nContent-Disposition: form-data; name=\"" + part +
            "\" filename=\"config.ini\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        const std::string tail = "\r\n" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"PatchIEBug\"\r\n\r\nPatch\r\n" +
                                 boundary + "--\r\n";
        // The length test comes first so that head and tail cannot overlap in a short body. A body
        // of exactly both lengths is a valid form with an empty file.
        if (body.size() < head.size() + tail.size() || !body.starts_with(head) || !body.ends_with(tail)) {
            return std::nullopt;
        }
        return body.substr(head.size(), body.size() - head.size() - tail.size());
    };
    if (path == "/forms/web_cfgImport" && post) {
        const auto file = formFile("config");
        if (!file) return Page{400, "<html>bad form</html>", {}};
        state.pendingConfig = *file;
        return page("<html>import received</html>");
    }
    // Only reports whether an upload is waiting. It becomes the configuration in
    // /ConfirmSaveConf.asp, to which the save form redirects.
    if (path == "/ConfirmConfImp.asp") {
        const bool updated = state.pendingConfig && !web.misbehaves(WebMisbehaviour::NotUpdated);
        return page(updated ? "<html>config.ini (Updated)</html>" : "<html>config.ini (Unchanged)</html>");
    }
    if (path == "/forms/web_SetMainSaveConfig")
        return redirect("/ConfirmSaveConf.asp", "<html>saving</html>");
    if (path == "/ConfirmSaveConf.asp") {
        // Returns before the upload is taken, so it stays pending and the old configuration
        // remains in force.
        if (!web.conflicts.empty()) {
            return page(
                "<html><script>document.write('<h2>Settings have conflicts, fix the conflicts and try "
                "again.</h2><ol>');var C='" +
                web.conflicts + "';var A=C.split(';');</script></html>");
        }
        if (state.pendingConfig) {
            // The exchange empties the pending upload while taking it, so a second save does not
            // store it again.
            state.config = *std::exchange(state.pendingConfig, std::nullopt);
            if (!web.configFile.empty() && !replaceFileWhole(web.configFile, state.config))
                return Page{500, "<html>the configuration cannot be stored</html>", {}};
        }
        return page("<html>All Configuration Settings Saved</html>");
    }
    if (path == "/forms/webSetMainRestart") {
        ++state.restarts;
        state.nonce.clear();
        state.serverSession = false;
        return page("<html>restarting</html>");
    }
    if (path == "/iw_protocol/diag/runscript_set" && post) {
        if (!formFile("iw_filename")) return Page{400, "<html>bad form</html>", {}};
        state.scriptRunning = true;
        state.runningPolls = web.diagRunningPolls;
        // Results of the script before are dropped at once. With a count of zero, no number is
        // accepted for reading or deleting until this script has finished.
        state.resultCount = 0;
        state.deleted.clear();
        return page("<html>script received</html>");
    }
    if (path == "/iw_protocol/diag/runscript_status_get") {
        // With two polls configured, the first two requests get RUNNING and the third turns the
        // script into results and gets IDLE.
        if (state.scriptRunning && state.runningPolls > 0) {
            --state.runningPolls;
            return page("RUNNING|0");
        }
        if (state.scriptRunning) {
            state.scriptRunning = false;
            state.resultFirst = web.diagFirst;
            state.resultCount = web.diagResults;
        }
        // With first number 5 and three results the answer is "IDLE|3|5", and after 5 is deleted
        // "IDLE|2|6". Deleted numbers lie inside the range, so the subtraction cannot go below
        // zero and the search for the first one left ends.
        const auto left = static_cast<unsigned>(state.resultCount - state.deleted.size());
        std::string answerText = "IDLE|" + std::to_string(left);
        if (left > 0) {
            unsigned first = state.resultFirst;
            while (state.deleted.contains(first)) ++first;
            answerText += "|" + std::to_string(first);
        }
        return page(answerText);
    }
    const auto resultNumber = [&]() -> std::optional<unsigned> {
        const auto n = static_cast<unsigned>(std::atoi(request.get_param_value("file_name").c_str()));
        // The first test keeps the subtraction from wrapping, and comparing the difference avoids
        // a sum that could overflow. Text that is not a number is read as 0, which counts only if
        // the range starts there.
        if (n < state.resultFirst || n - state.resultFirst >= state.resultCount || state.deleted.contains(n))
            return std::nullopt;
        return n;
    };
    if (path == "/iw_protocol/diag/runscript_result_get") {
        const auto n = resultNumber();
        if (!n) return page("ERROR");
        Page result =
            page("result " + std::to_string(*n) + " of " + profile.mac + std::string("\0\x01\x02\xff", 4));
        result.file = true;
        return result;
    }
    if (path == "/iw_protocol/diag/runscript_result_delete") {
        if (const auto n = resultNumber()) state.deleted.insert(*n);
        return page("OK");
    }
    // A script cancelled while running leaves no results, so the next status is "IDLE|0". Results
    // of one that had already finished are kept.
    if (path == "/iw_protocol/diag/runscript_cancel") {
        state.scriptRunning = false;
        return page("OK");
    }
    if (path == "/makeonekey.gz") return page("OK");
    if (path == "/iw_protocol/diag/onekeyinfo") {
        const std::string text = "information of " + profile.mac + "\n";
        const auto dump =
            gzipCompress(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!dump) return Page{500, "<html>compression failed</html>", {}};
        Page file = page(std::string(dump->begin(), dump->end()));
        file.file = true;
        return file;
    }
    if (path == "/forms/webSetBasicTime" && post) {
        // The whole Referer has to match; a request without one compares as empty text and gets
        // 403.
        if (request.get_header_value("Referer") != "https://" + profile.ip + "/time_set.asp") {
            return Page{403, "<html>forbidden</html>", {}};
        }
        state.time = body;
        return page("<html>time set</html>");
    }
    if (path == "/restful/getNetworkInfo") return page(state.device->networkDocument(false));
    if (path == "/restful/getRunningNetworkInfo") return page(state.device->networkDocument(true));
    // Also reached by a GET for the forms that accept only POST.
    return Page{404, "<html>not found</html>", {}};
}

}  // namespace nimbrel::devsim
