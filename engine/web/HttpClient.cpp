#include "engine/web/HttpClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "engine/EventLog.h"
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
    return text.substr(0, text.find('\0'));
}

}  // namespace

MultipartFrame multipartFrame(const std::string& tickText, const std::string& requestPath) {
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

HttpSession& HttpClient::session() {
    if (!session_) session_ = web_.transport->openSession();
    return *session_;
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
    errorText = message + " ,error code: " + std::to_string(code);
}

bool HttpClient::pause(std::chrono::milliseconds span) const {
    // Nothing is shared: the wait only needs a lock to stand on.
    Mutex mutex;
    std::condition_variable_any wake;
    MutexLock lock(mutex);
    wake.wait_for(lock, stop_, span, [] { return false; });
    return !stop_.stop_requested();
}

HttpRequest HttpClient::baseRequest(const std::string& verb, const std::string& path) {
    HttpRequest request;
    request.verb = verb;
    request.host = host();
    request.path = path;
    request.agent = web_.agentName;
    request.cookie = web_.cookies.header(deviceUrl());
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
    certificateChanged = certificateProblem_.starts_with(kCertificateChangedText);
    errorText = certificateProblem_.empty() ? "Device certificate refused" : certificateProblem_;
    errorCode = 0;
    webAnswer.clear();
    return true;
}

void HttpClient::storeCookies(const HttpResponse& response) {
    for (const std::string& data : response.allHeaders("Set-Cookie")) web_.cookies.set(deviceUrl(), data);
}

bool HttpClient::sendRequest(const std::string& verb, const std::string& hostText, const std::string& path,
                             const std::string& body) {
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
    const HttpResponse response = session().perform(request, collectInto(answer), stop_);
    if (certificateRefused(response)) return false;
    if (!response.sent) {
        setError(response.errorText.empty() ? "Create connection failed" : "Send Http request fail.",
                 response.errorCode);
        webAnswer.clear();
        return false;
    }
    storeCookies(response);
    return readAnswer(response, answer);
}

bool HttpClient::readAnswer(const HttpResponse& response, const std::string& body) {
    statusCode = response.status;
    if (statusCode == 301 || statusCode == 302 || statusCode == 303) {
        location = response.header("Location");
        // The device asks for a password change; its home page is fetched once, and a device
        // that redirects that fetch again is not followed further.
        if (location == kPasswordModified && nesting_ == 0) {
            ++nesting_;
            sendRequest("GET", host(), "/home.asp", "");
            --nesting_;
        }
    }
    webAnswer = std::string(upToNul(body));
    if (!response.bodyComplete) {
        setError("Http receive fail.", response.errorCode);
        webAnswer.clear();
        return false;
    }
    if (webAnswer.empty()) {
        setError("Http receive empty data.", 0);
        return false;
    }
    return true;
}

std::string HttpClient::loginCookiePrefix() const {
    return hasCapability(capability::kCipher) ? "ssionID1=" : "Password508=";
}

bool HttpClient::clearLoginCookies() {
    if (hasCapability(capability::kCipher)) {
        web_.cookies.set(deviceUrl(), "ssionID1=");
        web_.cookies.set(deviceUrl(), "sToken=");
    } else {
        web_.cookies.set(deviceUrl(), "Password508=");
    }
    return true;
}

bool HttpClient::setLoginCookie(const std::string& hash) {
    const std::string data = loginCookiePrefix() + (hash.empty() ? webLoginHash : hash);
    if (hasCapability(capability::kWebCookieByRequest)) {
        const std::string user = device_ != nullptr ? device_->login().user : std::string();
        sendRequest("GET", host(), "/checkCookie?user=" + percentEncode(user) + "&" + data, "");
        return true;
    }
    web_.cookies.set(deviceUrl(), data);
    return true;
}

bool HttpClient::openHomePage() {
    return sendRequest("GET", host(), "/home.asp?rndnum=" + tickText(), "");
}

bool HttpClient::checkSession() {
    if (!sendRequest("GET", host(), "/Logout.asp?rndnum=" + tickText(), "")) return false;
    if (statusCode == 200) return true;
    return location.find("/Login.asp") != std::string::npos;
}

bool HttpClient::requestNonce() {
    const std::string user = device_ != nullptr ? device_->login().user : std::string();
    return sendRequest("GET", host(), "/webNonce?user=" + percentEncode(user) + "&time=" + tickText() + "000",
                       "");
}

bool HttpClient::computeLoginHashes(const std::string& user) {
    std::string password = device_ != nullptr ? device_->login().password : std::string();
    if (password.empty()) password = web_.defaultDevicePassword;
    webLoginHash = toHex(md5(password + webAnswer));
    webLoginHashWithUser = toHex(md5(password + webAnswer + user));
    return webLoginHash.size() == 32 && webLoginHashWithUser.size() == 32;
}

bool HttpClient::login() {
    bool sessionCheckOnly = false;
    if (setLoginCookie(webLoginHash) && openHomePage()) {
        if (checkSession()) return true;
        sessionCheckOnly = true;
    }
    const bool secondAttempt =
        !(sessionCheckOnly && hasCapability(capability::kUserNameLogin)) && clearLoginCookies();
    if (secondAttempt && setLoginCookie(webLoginHashWithUser) && openHomePage() && checkSession())
        return true;
    if (device_ != nullptr) device_->setLastError(errorText, errorCode);
    return false;
}

bool HttpClient::logout() {
    if (!sendRequest("GET", host(), "/forms/web_SetLogout?rndnum=" + tickText(), "")) return false;
    return clearLoginCookies();
}

bool HttpClient::downloadToFile(const std::string& requestPath, const std::filesystem::path& localPath,
                                std::size_t maxBytes) {
    answerTooLarge = false;
    const std::filesystem::path folder = localPath.parent_path().empty() ? "." : localPath.parent_path();
    for (int attempt = 0; attempt < std::max(web_.preparingAttempts, 1); ++attempt) {
        std::string pattern = (folder / ("." + localPath.filename().string() + ".XXXXXX")).string();
        UniqueFd file(::mkstemp(pattern.data()));
        if (!file) {
            setError("Create file failed", errno);
            return false;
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
        const HttpResponse response = session().perform(
            request,
            [&](std::string_view bytes) {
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
            },
            stop_);
        if (certificateRefused(response)) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
        if (response.sent) storeCookies(response);
        statusCode = response.status;
        if (verdict == Verdict::File && response.bodyComplete && !pending.empty()) take(pending);
        const bool complete = verdict == Verdict::File && response.bodyComplete && response.status == 200;
        bool kept = false;
        if (complete && ::fsync(file.get()) == 0) {
            const int fd = file.release();
            std::error_code ec;
            if (::close(fd) == 0) {
                std::filesystem::rename(temporary, localPath, ec);
                kept = !ec;
            }
        }
        if (kept) return true;
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        if (verdict == Verdict::Preparing) {
            if (!pause(web_.preparingPause)) return false;
            continue;
        }
        if (verdict == Verdict::TooLarge) {
            answerTooLarge = true;
            setError("File larger than " + std::to_string(maxBytes) + " bytes", 0);
        } else if (!response.bodyComplete) {
            setError(response.sent ? "Http receive fail." : "Send Http request fail.", response.errorCode);
        } else if (verdict == Verdict::WriteFailed) {
            setError("Write file failed", errno);
        } else if (verdict == Verdict::Refused || response.status != 200) {
            setError("Device refused the download", response.status);
        } else {
            setError("Write file failed", errno);
        }
        return false;
    }
    setError("Device still preparing the file", 0);
    return false;
}

bool HttpClient::download(const std::filesystem::path& localPath, JobKind kind) {
    if (device_ == nullptr) return false;
    switch (kind) {
        case JobKind::ConfigExport:
            return downloadToFile("/config.ini", localPath);
        case JobKind::DiagnosticsExport: {
            const WebRecord web = device_->webRecord();
            bool result = true;
            for (int n = web.diagFirstResult; n < web.diagFirstResult + web.diagResultCount; ++n) {
                const std::string number = std::to_string(n);
                std::filesystem::path file = localPath;
                file += "_" + number + ".aes";
                if (!downloadToFile("/iw_protocol/diag/runscript_result_get?file_name=" + number, file)) {
                    setError("Download file failed", errorCode);
                    return false;
                }
                result = sendRequest("GET", host(),
                                     "/iw_protocol/diag/runscript_result_delete?file_name=" + number, "");
            }
            return result;
        }
        case JobKind::DeviceInfoExport:
            sendRequest("GET", host(), "/makeonekey.gz", "");
            return downloadToFile("/iw_protocol/diag/onekeyinfo", localPath);
        default:
            return false;
    }
}

bool HttpClient::uploadFile(const std::filesystem::path& localFile, const std::string& requestPath) {
    UniqueFd file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        setError("open file failed", errno);
        return false;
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
    const HttpResponse response = session().perform(request, collectInto(answer), stop_);
    if (certificateRefused(response)) return false;
    if (readFailed) {
        setError("ReadFile failed on buffer", errno);
        return false;
    }
    if (!response.sent) {
        setError("InternetConnect failed", response.errorCode);
        return false;
    }
    storeCookies(response);
    readAnswer(response, answer);
    if (statusCode == 404) {
        setError(webAnswer, 0);
        return false;
    }
    if ((statusCode == 301 || statusCode == 302 || statusCode == 303) && location == "/Login.asp")
        return false;
    return true;
}

bool HttpClient::saveConfiguration() {
    if (!sendRequest(
            "GET", host(),
            "/forms/web_SetMainSaveConfig?bkpath=%2FConfirmSaveConf.asp&Submit=Submit&rndnum=" + tickText(),
            "")) {
        setError("Send request failed", errorCode);
        return false;
    }
    if (location.find("/ConfirmSaveConf.asp") == std::string::npos) {
        setError("Unknow URL failed", errorCode);
        return false;
    }
    if (!sendRequest("GET", host(), "/ConfirmSaveConf.asp?rndnum=" + tickText(), "")) {
        setError("Send request failed", errorCode);
        return false;
    }
    if (webAnswer.find("All Configuration Settings Saved") != std::string::npos) return true;
    parseConflicts();
    return false;
}

void HttpClient::parseConflicts() {
    static constexpr std::string_view kStart = "conflicts and try again.</h2><ol>');var C='";
    static constexpr std::string_view kEnd = "';var A=C.split(';');";
    conflicts.clear();
    const auto start = webAnswer.find(kStart);
    if (start == std::string::npos) return;
    const auto from = start + kStart.size();
    const auto end = webAnswer.find(kEnd, from);
    if (end == std::string::npos) return;
    conflicts = webAnswer.substr(from, end - from);
}

bool HttpClient::restartDevice() {
    return sendRequest("GET", host(), "/forms/webSetMainRestart?SaveValue=0&rndnum=" + tickText(), "");
}

bool HttpClient::getNetworkDocument(const std::string& path) {
    if (device_ == nullptr) {
        setError("[HTTP][netInfo]Device is null", 0);
        return false;
    }
    if (!checkSession()) {
        setError("[HTTP][netInfo]not login", 0);
        return false;
    }
    return sendRequest("GET", host(), path + "?rndnum=" + tickText(), "");
}

bool HttpClient::getNetworkInfo() {
    return getNetworkDocument("/restful/getNetworkInfo");
}
bool HttpClient::getRunningNetworkInfo() {
    return getNetworkDocument("/restful/getRunningNetworkInfo");
}

}  // namespace nimbrel
