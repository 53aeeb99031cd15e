#include "engine/web/HttpClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <memory>

#include "engine/EventLog.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/CertificateAudit.h"
#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"
#include "protocol/FrameHeader.h"
#include "protocol/Md5.h"

namespace nimbrel {

namespace {

constexpr std::string_view kPasswordModified = "/Login_password_modified.asp?checkvalue=1";
constexpr std::string_view kTimeFormPath = "/forms/webSetBasicTime";
constexpr std::string_view kConfigImportPath = "/forms/web_cfgImport";
// A page is text; an answer larger than this is not one the conversation can use.
constexpr std::size_t kMaxAnswer = 8u << 20;

/// The transport's body sink for an answer kept in memory: refuses (ending the transfer) past
/// kMaxAnswer.
auto collectInto(std::string& answer) {
    return [&answer](std::string_view piece) {
        if (answer.size() + piece.size() > kMaxAnswer) return false;
        answer.append(piece);
        return true;
    };
}

// The device's own reading unit: the file/marker rule looks at pieces of this size.
constexpr std::size_t kPiece = 1023;

// write() may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// A call interrupted by a signal is repeated; any other failure ends the loop with errno set by
// write().
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string_view upToNul(std::string_view text) {
    // Without a NUL, find() gives npos and substr() returns the whole text.
    return text.substr(0, text.find('\0'));
}

/// Awaits one request on a session: the chain goes on when the session hands the answer over,
/// on the thread that does, or at once when that happened before the chain could suspend.
class Exchange {
  public:
    Exchange(HttpSession& session, const HttpRequest& request, const HttpBodySink& sink,
             const std::stop_token& stop)
        : session_(session), request_(request), sink_(sink), stop_(stop) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        waiting_ = waiting;
        session_.start(request_, sink_, stop_, [this](HttpResponse response) {
            response_ = std::move(response);
            // The second of the two to get here goes on with the chain.
            if (claimed_.exchange(true, std::memory_order_acq_rel)) waiting_.resume();
        });
        return !claimed_.exchange(true, std::memory_order_acq_rel);
    }
    HttpResponse await_resume() { return std::move(response_); }

  private:
    HttpSession& session_;
    const HttpRequest& request_;
    const HttpBodySink& sink_;
    const std::stop_token& stop_;
    std::coroutine_handle<> waiting_;
    HttpResponse response_;
    std::atomic<bool> claimed_{false};
};

/// A pause on the loop: a timer resumes the chain, or a stop at once. Loop-thread state only.
class LoopPause {
  public:
    LoopPause(EventLoop& loop, std::chrono::milliseconds span, const std::stop_token& stop)
        : state_(std::make_shared<State>(loop)), span_(span), stop_(stop) {}

    bool await_ready() const { return stop_.stop_requested(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        state_->waiting = waiting;
        state_->loop.runInLoop([state = state_, span = span_] {
            if (!state->resumed) state->timer = state->loop.after(span, [state] { state->resume(); });
        });
        onStop_.emplace(stop_, [state = state_] { state->loop.post([state] { state->resume(); }); });
    }
    void await_resume() const {}

  private:
    struct State {
        explicit State(EventLoop& l) : loop(l) {}
        void resume() {
            if (resumed) return;
            resumed = true;
            if (timer) loop.cancel(*timer);
            waiting.resume();
        }
        EventLoop& loop;
        std::coroutine_handle<> waiting;
        std::optional<EventLoop::TimerId> timer;
        bool resumed = false;
    };
    std::shared_ptr<State> state_;
    std::chrono::milliseconds span_;
    const std::stop_token& stop_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace

MultipartFrame multipartFrame(const std::string& tickText, const std::string& requestPath) {
    // The three strings of a frame share this boundary, so they must come from the same call.
    const std::string boundary = std::string(29, '-') + tickText + "000";
    const std::string part = requestPath == kConfigImportPath ? "config" : "iw_filename";
    MultipartFrame frame;
    frame.contentType = "multipart/form-data; boundary=" + boundary;
    frame.prefix = boundary + "\r\nContent-Disposition: form-data; name=\"" + part +
                   "\" filename=\"config.ini\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    frame.suffix = "\r\n" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"PatchIEBug\"\r\n\r\nPatch\r\n" + boundary +
                   "--\r\n";
    return frame;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The unsigned value keeps bytes from 0x80 up from turning negative in the shift below.
        // For example, '/' (0x2F) becomes "%2F" and the byte 0xC3 becomes "%C3".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        }
    }
    return out;
}

HttpClient::HttpClient(ZrnDevice* device, WebServices& web, std::stop_token stop)
    : device_(device), web_(web), stop_(std::move(stop)) {}

EventLoop* HttpClient::loop() const {
    DeviceHost* manager = device_ != nullptr ? device_->manager() : nullptr;
    return manager != nullptr ? &manager->connectionLoop().loop() : nullptr;
}

HttpSession& HttpClient::session() {
    if (!session_) session_ = web_.transport->openSession(loop());
    return *session_;
}

Task<bool> HttpClient::keepFile(UniqueFd& file, const std::filesystem::path& temporary,
                                const std::filesystem::path& localPath) {
    const std::function<bool()> keep = [&] {
        if (::fsync(file.get()) != 0) return false;
        const int fd = file.release();
        std::error_code ec;
        if (::close(fd) != 0) return false;
        std::filesystem::rename(temporary, localPath, ec);
        return !ec;
    };
    // The disk, and the folder's lock that the next file's creation takes too, are not the
    // loop's to wait for.
    if (EventLoop* on = loop(); on != nullptr) co_return co_await web_.sideCalls.call(*on, keep);
    co_return keep();
}

Task<int> HttpClient::createTemporary(std::string& pattern) {
    // A new file's inode can take the file system a while to find.
    const std::function<int()> create = [&pattern] { return ::mkstemp(pattern.data()); };
    if (EventLoop* on = loop(); on != nullptr) co_return co_await web_.sideCalls.call(*on, create);
    co_return create();
}

Task<HttpResponse> HttpClient::exchange(const HttpRequest& request, const HttpBodySink& sink) {
    co_return co_await Exchange(session(), request, sink, stop_);
}

std::string HttpClient::host() const {
    return device_ != nullptr ? device_->currentIp() : std::string();
}
std::string HttpClient::deviceUrl() const {
    return "https://" + host();
}
bool HttpClient::hasCapability(std::uint16_t bit) const {
    return device_ != nullptr && device_->hasCapability(bit);
}
std::string HttpClient::tickText() const {
    return std::to_string(web_.tick());
}

void HttpClient::setError(const std::string& message, int code) {
    errorCode = code;
    // The code is repeated inside the text: a message "Http receive fail." with code 5 reads "Http
    // receive fail. ,error code: 5".
    errorText = message + " ,error code: " + std::to_string(code);
}

Task<bool> HttpClient::pause(std::chrono::milliseconds span) const {
    if (EventLoop* on = loop(); on != nullptr) {
        co_await LoopPause(*on, span, stop_);
        co_return !stop_.stop_requested();
    }
    // Nothing is shared: the wait only needs a lock to stand on.
    Mutex mutex;
    std::condition_variable_any wake;
    MutexLock lock(mutex);
    wake.wait_for(lock, stop_, span, [] { return false; });
    co_return !stop_.stop_requested();
}

HttpRequest HttpClient::baseRequest(const std::string& verb, const std::string& path) {
    HttpRequest request;
    request.verb = verb;
    request.host = host();
    request.path = path;
    request.agent = web_.agentName;
    request.cookie = web_.cookies.header(deviceUrl());
    request.deadline = web_.requestDeadline;
    if (web_.pins != nullptr && device_ != nullptr)
        request.acceptPeer = [this](const std::string& fingerprint) {
            return acceptCertificate(fingerprint);
        };
    return request;
}

bool HttpClient::acceptCertificate(const std::string& fingerprint) {
    const std::string mac = device_->macText();
    const CertificatePins::Check check = web_.pins->check(mac, fingerprint);
    std::string record;
    switch (check.verdict) {
        case CertificatePins::Verdict::Match:
            return true;
        case CertificatePins::Verdict::FirstUse:
            record = "Device " + mac + " (" + host() + "): certificate trusted at first use, SHA-256 " +
                     fingerprint;
            break;
        case CertificatePins::Verdict::Changed:
            certificateProblem_ = std::string(kCertificateChangedText) + ": recorded SHA-256 " +
                                  check.stored + ", presented SHA-256 " + fingerprint;
            record = "Device " + mac + " (" + host() + "): " + certificateProblem_;
            break;
        case CertificatePins::Verdict::Unreadable:
            certificateProblem_ = "Device certificates cannot be checked: " + check.error;
            record = "Device " + mac + " (" + host() + "): " + certificateProblem_;
            break;
    }
    if (DeviceHost* manager = device_->manager(); manager != nullptr) {
        manager->eventLog().writeLogRecord(composeLogRecord("410", record));
        auditCertificateCheck(manager->eventLog(), mac, host(), check, fingerprint);
    }
    return check.verdict == CertificatePins::Verdict::FirstUse;
}

std::string HttpClient::presentedCertificate() {
    HttpRequest request = baseRequest("GET", "/");
    // Replaces the check set by baseRequest, so looking at a certificate neither consults the pin
    // store nor writes a log record. The fingerprint comes back in the response although the peer
    // was refused.
    request.acceptPeer = [](const std::string&) { return false; };
    // A connection of its own: a kept or resumed one would show no certificate.
    const HttpResponse response = web_.transport->perform(request, collectInto(webAnswer), stop_);
    webAnswer.clear();
    if (response.peerFingerprint.empty())
        setError(response.errorText.empty() ? "No certificate was shown" : response.errorText,
                 response.errorCode);
    return response.peerFingerprint;
}

bool HttpClient::certificateRefused(const HttpResponse& response) {
    if (!response.peerRefused) return false;
    // The fixed opening text tells a changed certificate from a store that could not be read; only
    // the first sets the flag.
    certificateChanged = certificateProblem_.starts_with(kCertificateChangedText);
    errorText = certificateProblem_.empty() ? "Device certificate refused" : certificateProblem_;
    errorCode = 0;
    webAnswer.clear();
    return true;
}

bool HttpClient::deadlinePassed(const HttpResponse& response) {
    if (!response.deadlinePassed) return false;
    timedOut = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(web_.requestDeadline).count();
    setError("No complete answer within " + std::to_string(seconds) + " s (setting [Web] requestTimeout)",
             response.errorCode);
    webAnswer.clear();
    return true;
}

void HttpClient::storeCookies(const HttpResponse& response) {
    for (const std::string& data : response.allHeaders("Set-Cookie")) web_.cookies.set(deviceUrl(), data);
}

Task<bool> HttpClient::sendRequest(std::string verb, std::string hostText, std::string path,
                                   std::string body) {
    if (nesting_ == 0) timedOut = false;
    HttpRequest request = baseRequest(verb, path);
    request.host = hostText;
    request.cookie = web_.cookies.header("https://" + hostText);
    if (path == kTimeFormPath) {
        request.headers.emplace_back("Referer", "https://" + hostText + "/time_set.asp");
        request.headers.emplace_back(
            "Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    } else {
        request.headers.emplace_back("Referer", "https://" + hostText + "/Login.asp");
        request.headers.emplace_back("Accept", "*/*");
    }
    if (verb != "GET" && verb != "get") {
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = body;
    }
    std::string answer;
    const HttpBodySink sink = collectInto(answer);
    const HttpResponse response = co_await exchange(request, sink);
    if (certificateRefused(response) || deadlinePassed(response)) co_return false;
    if (!response.sent) {
        setError(response.errorText.empty() ? "Create connection failed" : "Send Http request fail.",
                 response.errorCode);
        webAnswer.clear();
        co_return false;
    }
    storeCookies(response);
    co_return co_await readAnswer(response, answer);
}

Task<bool> HttpClient::readAnswer(HttpResponse response, std::string body) {
    statusCode = response.status;
    if (statusCode == 301 || statusCode == 302 || statusCode == 303) {
        location = response.header("Location");
        // The device asks for a password change; its home page is fetched once, and a device
        // that redirects that fetch again is not followed further.
        if (location == kPasswordModified && nesting_ == 0) {
            ++nesting_;
            co_await sendRequest("GET", host(), "/home.asp", "");
            --nesting_;
        }
    }
    webAnswer = std::string(upToNul(body));
    if (!response.bodyComplete) {
        setError("Http receive fail.", response.errorCode);
        webAnswer.clear();
        co_return false;
    }
    if (webAnswer.empty()) {
        setError("Http receive empty data.", 0);
        co_return false;
    }
    co_return true;
}

std::string HttpClient::loginCookiePrefix() const {
    return hasCapability(capability::kCipher) ? "ssionID1=" : "Password508=";
}

// Overwrites the cookies with empty values under the same names setLoginCookie uses. The result is
// always true, which lets login() chain the call in a condition.
bool HttpClient::clearLoginCookies() {
    if (hasCapability(capability::kCipher)) {
        web_.cookies.set(deviceUrl(), "ssionID1=");
        web_.cookies.set(deviceUrl(), "sToken=");
    } else {
        web_.cookies.set(deviceUrl(), "Password508=");
    }
    return true;
}

Task<bool> HttpClient::setLoginCookie(std::string hash) {
    const std::string data = loginCookiePrefix() + (hash.empty() ? webLoginHash : hash);
    if (hasCapability(capability::kWebCookieByRequest)) {
        const std::string user = device_ != nullptr ? device_->login().user : std::string();
        co_await sendRequest("GET", host(), "/checkCookie?user=" + percentEncode(user) + "&" + data, "");
        co_return true;
    }
    web_.cookies.set(deviceUrl(), data);
    co_return true;
}

Task<bool> HttpClient::openHomePage() {
    co_return co_await sendRequest("GET", host(), "/home.asp?rndnum=" + tickText(), "");
}

Task<bool> HttpClient::checkSession() {
    // A co_await stays a statement of its own: GCC 12 loses a chain awaited inside a condition.
    const bool answered = co_await sendRequest("GET", host(), "/Logout.asp?rndnum=" + tickText(), "");
    if (!answered) co_return false;
    if (statusCode == 200) co_return true;
    co_return location.find("/Login.asp") != std::string::npos;
}

Task<bool> HttpClient::requestNonce() {
    const std::string user = device_ != nullptr ? device_->login().user : std::string();
    co_return co_await sendRequest(
        "GET", host(), "/webNonce?user=" + percentEncode(user) + "&time=" + tickText() + "000", "");
}

// Expects webAnswer to still hold the answer of requestNonce(). With password "abc", nonce "123"
// and user "admin" the hashes are the MD5 of "abc123" and of "abc123admin", each as 32 hex digits.
// An empty device password is replaced by the configured default.
bool HttpClient::computeLoginHashes(const std::string& user) {
    std::string password = device_ != nullptr ? device_->login().password : std::string();
    if (password.empty()) password = web_.defaultDevicePassword;
    webLoginHash = toHex(md5(password + webAnswer));
    webLoginHashWithUser = toHex(md5(password + webAnswer + user));
    return webLoginHash.size() == 32 && webLoginHashWithUser.size() == 32;
}

Task<bool> HttpClient::login() {
    bool sessionCheckOnly = false;
    bool step = co_await setLoginCookie(webLoginHash);
    if (step) step = co_await openHomePage();
    if (step) {
        const bool live = co_await checkSession();
        if (live) co_return true;
        sessionCheckOnly = true;
    }
    const bool secondAttempt =
        !(sessionCheckOnly && hasCapability(capability::kUserNameLogin)) && clearLoginCookies();
    step = secondAttempt;
    if (step) step = co_await setLoginCookie(webLoginHashWithUser);
    if (step) step = co_await openHomePage();
    if (step) step = co_await checkSession();
    if (step) co_return true;
    if (device_ != nullptr) device_->setLastError(errorText, errorCode);
    co_return false;
}

Task<bool> HttpClient::logout() {
    const bool answered =
        co_await sendRequest("GET", host(), "/forms/web_SetLogout?rndnum=" + tickText(), "");
    if (!answered) co_return false;
    co_return clearLoginCookies();
}

Task<bool> HttpClient::downloadToFile(std::string requestPath, std::filesystem::path localPath,
                                      std::size_t maxBytes, std::string limitSetting) {
    answerTooLarge = false;
    timedOut = false;
    const std::filesystem::path folder = localPath.parent_path().empty() ? "." : localPath.parent_path();
    for (int attempt = 0; attempt < std::max(web_.preparingAttempts, 1); ++attempt) {
        std::string pattern = (folder / ("." + localPath.filename().string() + ".XXXXXX")).string();
        const int made = co_await createTemporary(pattern);
        UniqueFd file(made);
        if (!file) {
            setError("Create file failed", errno);
            co_return false;
        }
        const std::filesystem::path temporary = pattern;
        enum class Verdict { File, Preparing, Refused, WriteFailed, TooLarge } verdict = Verdict::File;
        std::string pending;
        std::size_t received = 0;
        // Looks at one piece as the device's pages are told apart from the file.
        const auto take = [&](std::string_view piece) {
            const std::string_view text = upToNul(piece);
            if (text == "RUNNING") {
                verdict = Verdict::Preparing;
            } else if (text == "ERROR" || text.find("<html><head>") != std::string_view::npos) {
                verdict = Verdict::Refused;
            } else if (!writeAll(file.get(), piece)) {
                verdict = Verdict::WriteFailed;
            }
            return verdict == Verdict::File;
        };
        HttpRequest request = baseRequest("GET", requestPath);
        request.headers.emplace_back("Referer", deviceUrl() + "/Login.asp");
        request.headers.emplace_back("Accept", "*/*");
        if (maxBytes != std::numeric_limits<std::size_t>::max()) request.maxBodyBytes = maxBytes;
        const HttpBodySink sink = [&](std::string_view bytes) {
            received += bytes.size();
            if (received > maxBytes) {
                verdict = Verdict::TooLarge;
                return false;
            }
            pending.append(bytes);
            std::size_t at = 0;
            for (; pending.size() - at >= kPiece; at += kPiece) {
                if (!take(std::string_view(pending).substr(at, kPiece))) return false;
            }
            pending.erase(0, at);
            return true;
        };
        const HttpResponse response = co_await exchange(request, sink);
        if (certificateRefused(response)) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            co_return false;
        }
        if (response.bodyTooLarge) verdict = Verdict::TooLarge;
        if (response.sent) storeCookies(response);
        statusCode = response.status;
        if (verdict == Verdict::File && response.bodyComplete && !pending.empty()) take(pending);
        const bool complete = verdict == Verdict::File && response.bodyComplete && response.status == 200;
        bool kept = false;
        if (complete) kept = co_await keepFile(file, temporary, localPath);
        if (kept) co_return true;
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        if (verdict == Verdict::Preparing) {
            const bool waited = co_await pause(web_.preparingPause);
            if (!waited) co_return false;
            continue;
        }
        if (verdict == Verdict::TooLarge) {
            answerTooLarge = true;
            setError("File larger than " + std::to_string(maxBytes) + " bytes" +
                         (limitSetting.empty() ? "" : " (setting [Web] " + std::string(limitSetting) + ")"),
                     0);
            co_return false;
        }
        if (deadlinePassed(response)) co_return false;
        if (!response.bodyComplete) {
            setError(response.sent ? "Http receive fail." : "Send Http request fail.", response.errorCode);
        } else if (verdict == Verdict::WriteFailed) {
            setError("Write file failed", errno);
        } else if (verdict == Verdict::Refused || response.status != 200) {
            setError("Device refused the download", response.status);
        } else {
            setError("Write file failed", errno);
        }
        co_return false;
    }
    setError("Device still preparing the file", 0);
    co_return false;
}

Task<bool> HttpClient::download(std::filesystem::path localPath, JobKind kind) {
    if (device_ == nullptr) co_return false;
    switch (kind) {
        case JobKind::ConfigExport:
            co_return co_await downloadToFile("/config.ini", localPath, web_.maxConfigBytes, "maxConfigSize");
        case JobKind::DiagnosticsExport: {
            const WebRecord web = device_->webRecord();
            // A device may name any count; one run fetches a bounded number and leaves the rest.
            const int count = std::min(web.diagResultCount, std::max(web_.maxDiagResults, 0));
            bool result = true;
            for (int n = web.diagFirstResult; n < web.diagFirstResult + count; ++n) {
                const std::string number = std::to_string(n);
                std::filesystem::path file = localPath;
                file += "_" + number + ".aes";
                const bool fetched =
                    co_await downloadToFile("/iw_protocol/diag/runscript_result_get?file_name=" + number,
                                            file, web_.maxDiagResultBytes, "maxDiagResultSize");
                if (!fetched) {
                    errorText = "Download file failed: " + errorText;  // the reason keeps its code
                    co_return false;
                }
                result = co_await sendRequest(
                    "GET", host(), "/iw_protocol/diag/runscript_result_delete?file_name=" + number, "");
            }
            if (result && count < web.diagResultCount) {
                answerTooLarge = true;
                setError("The device names " + std::to_string(web.diagResultCount) + " result files; " +
                             std::to_string(count) + " were fetched (setting [Web] maxDiagResults), " +
                             std::to_string(web.diagResultCount - count) + " stay on the device",
                         0);
                co_return false;
            }
            co_return result;
        }
        case JobKind::DeviceInfoExport:
            co_await sendRequest("GET", host(), "/makeonekey.gz", "");
            co_return co_await downloadToFile("/iw_protocol/diag/onekeyinfo", localPath, web_.maxInfoBytes,
                                              "maxInfoSize");
        default:
            co_return false;
    }
}

Task<bool> HttpClient::uploadFile(std::filesystem::path localFile, std::string requestPath) {
    UniqueFd file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        setError("open file failed", errno);
        co_return false;
    }
    const auto fileSize = static_cast<std::size_t>(info.st_size);
    const MultipartFrame frame = multipartFrame(tickText(), requestPath);
    HttpRequest request = baseRequest("POST", requestPath);
    request.http10 = true;
    request.systemProxy = false;
    request.headers.emplace_back("Content-Type", frame.contentType);
    request.headers.emplace_back("Accept", "*/*");
    request.headers.emplace_back("Pragma", "no-cache");
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.bodySize = frame.prefix.size() + fileSize + frame.suffix.size();
    std::size_t sent = 0;
    bool readFailed = false;
    request.bodyReader = [&](char* buffer, std::size_t room) -> std::size_t {
        const std::size_t prefixEnd = frame.prefix.size();
        const std::size_t fileEnd = prefixEnd + fileSize;
        std::size_t n = 0;
        if (sent < prefixEnd) {
            n = std::min(room, prefixEnd - sent);
            std::memcpy(buffer, frame.prefix.data() + sent, n);
        } else if (sent < fileEnd) {
            const ssize_t got = ::read(file.get(), buffer, std::min(room, fileEnd - sent));
            if (got <= 0) {
                // The file shrank or cannot be read: the announced body cannot be sent whole.
                readFailed = true;
                return kAbortBody;
            }
            n = static_cast<std::size_t>(got);
        } else if (sent < request.bodySize) {
            n = std::min(room, request.bodySize - sent);
            std::memcpy(buffer, frame.suffix.data() + (sent - fileEnd), n);
        }
        sent += n;
        return n;
    };
    std::string answer;
    const HttpBodySink sink = collectInto(answer);
    const HttpResponse response = co_await exchange(request, sink);
    if (certificateRefused(response) || deadlinePassed(response)) co_return false;
    if (readFailed) {
        setError("ReadFile failed on buffer", errno);
        co_return false;
    }
    if (!response.sent) {
        setError("InternetConnect failed", response.errorCode);
        co_return false;
    }
    storeCookies(response);
    co_await readAnswer(response, answer);
    if (statusCode == 404) {
        setError(webAnswer, 0);
        co_return false;
    }
    if ((statusCode == 301 || statusCode == 302 || statusCode == 303) && location == "/Login.asp")
        co_return false;
    co_return true;
}

Task<bool> HttpClient::saveConfiguration() {
    const bool asked = co_await sendRequest(
        "GET", host(),
        "/forms/web_SetMainSaveConfig?bkpath=%2FConfirmSaveConf.asp&Submit=Submit&rndnum=" + tickText(), "");
    if (!asked) {
        setError("Send request failed", errorCode);
        co_return false;
    }
    if (location.find("/ConfirmSaveConf.asp") == std::string::npos) {
        setError("Unknow URL failed", errorCode);
        co_return false;
    }
    const bool confirmed =
        co_await sendRequest("GET", host(), "/ConfirmSaveConf.asp?rndnum=" + tickText(), "");
    if (!confirmed) {
        setError("Send request failed", errorCode);
        co_return false;
    }
    if (webAnswer.find("All Configuration Settings Saved") != std::string::npos) co_return true;
    parseConflicts();
    co_return false;
}

void HttpClient::parseConflicts() {
    static constexpr std::string_view kStart = "conflicts and try again.</h2><ol>');var C='";
    static constexpr std::string_view kEnd = "';var A=C.split(';');";
    // Cleared first, so a page without both markers leaves no list from an earlier save. For a
    // page with var C='A;B' between the markers the result is "A;B", separators included.
    conflicts.clear();
    const auto start = webAnswer.find(kStart);
    if (start == std::string::npos) return;
    const auto from = start + kStart.size();
    const auto end = webAnswer.find(kEnd, from);
    if (end == std::string::npos) return;
    conflicts = webAnswer.substr(from, end - from);
}

Task<bool> HttpClient::restartDevice() {
    co_return co_await sendRequest("GET", host(), "/forms/webSetMainRestart?SaveValue=0&rndnum=" + tickText(),
                                   "");
}

Task<bool> HttpClient::getNetworkDocument(std::string path) {
    if (device_ == nullptr) {
        setError("[HTTP][netInfo]Device is null", 0);
        co_return false;
    }
    const bool live = co_await checkSession();
    if (!live) {
        setError("[HTTP][netInfo]not login", 0);
        co_return false;
    }
    co_return co_await sendRequest("GET", host(), path + "?rndnum=" + tickText(), "");
}

Task<bool> HttpClient::getNetworkInfo() {
    co_return co_await getNetworkDocument("/restful/getNetworkInfo");
}
Task<bool> HttpClient::getRunningNetworkInfo() {
    co_return co_await getNetworkDocument("/restful/getRunningNetworkInfo");
}

}  // namespace nimbrel
