#pragma once
// One conversation with one device's web server for the length of one job: single HTTPS requests
// that keep the status, the redirect target, the answer and the last error, the web login steps,
// and the file download and multipart upload the jobs use. The requests share one transport
// session, so the connection and TLS session made with the device (and checked against its
// recorded certificate) serve the whole job; the device's login cookie lives in the shared jar.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/web/WebServices.h"

namespace nimbrel {

enum class JobKind : std::uint16_t;

class ZrnDevice;

/// The fixed parts of the upload body around the file's bytes.
struct MultipartFrame {
    std::string contentType;  // the value of the Content-Type header
    std::string prefix;
    std::string suffix;
};
/// The boundary is 29 hyphens, `tickText` and "000"; the part is "config" for the configuration
/// import and "iw_filename" for any other path.
MultipartFrame multipartFrame(const std::string& tickText, const std::string& requestPath);

/// Percent-encodes everything but letters, digits and "-._~".
std::string percentEncode(std::string_view text);

class HttpClient {
  public:
    /// `device` may be null only where a caller says so; `stop` aborts any transfer under way.
    HttpClient(ZrnDevice* device, WebServices& web, std::stop_token stop = {});

    // One request: status into statusCode, body into webAnswer.
    bool sendRequest(const std::string& verb, const std::string& host, const std::string& path,
                     const std::string& body);
    void setError(const std::string& message, int code);

    // Login steps.
    std::string loginCookiePrefix() const;
    bool clearLoginCookies();
    bool setLoginCookie(const std::string& hash);
    bool openHomePage();
    bool checkSession();
    bool requestNonce();
    bool computeLoginHashes(const std::string& user);
    bool login();
    bool logout();

    // Jobs.
    /// Fetches `requestPath` into `localPath`: written to a temporary file beside it and renamed
    /// only when the whole answer arrived and was the file. A file longer than `maxBytes` is not
    /// read further (answerTooLarge is set).
    /// `limitSetting` names the setting the limit comes from in the error.
    bool downloadToFile(const std::string& requestPath, const std::filesystem::path& localPath,
                        std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                        std::string_view limitSetting = {});
    /// The download of an export job (configuration, diagnostic results, device information).
    bool download(const std::filesystem::path& localPath, JobKind kind);
    bool uploadFile(const std::filesystem::path& localFile, const std::string& requestPath);
    bool saveConfiguration();
    /// Takes the conflicting settings out of a refused save's page into `conflicts`.
    void parseConflicts();
    bool restartDevice();
    bool getNetworkInfo();
    bool getRunningNetworkInfo();

    /// The SHA-256 fingerprint of the certificate the device shows now; the connection ends in
    /// the handshake, so nothing is sent. Empty (with errorText) when none was seen.
    std::string presentedCertificate();

    std::string tickText() const;
    const std::stop_token& stopToken() const { return stop_; }

    int statusCode = 0;
    std::string location;
    std::string errorText;
    int errorCode = 0;
    std::string conflicts;
    std::string webAnswer;
    std::string webLoginHash;
    std::string webLoginHashWithUser;
    /// The device showed another certificate than the one recorded; nothing was sent to it.
    bool certificateChanged = false;
    /// The last download was longer than its limit, or named more files than one run fetches.
    bool answerTooLarge = false;
    /// The last request did not end within the request deadline.
    bool timedOut = false;

  private:
    std::string deviceUrl() const;
    std::string host() const;
    bool hasCapability(std::uint16_t bit) const;
    /// Status, redirect and answer of one finished transfer, as the request readers take them.
    bool readAnswer(const HttpResponse& response, const std::string& body);
    void storeCookies(const HttpResponse& response);
    HttpRequest baseRequest(const std::string& verb, const std::string& path);
    bool getNetworkDocument(const std::string& path);
    /// The handshake's judgement of the device's certificate against the recorded one.
    bool acceptCertificate(const std::string& fingerprint);
    /// A connection ended by acceptCertificate: its error set. False for any other outcome.
    bool certificateRefused(const HttpResponse& response);
    /// A request the deadline ended: its error set. False for any other outcome.
    bool deadlinePassed(const HttpResponse& response);
    bool pause(std::chrono::milliseconds span) const;
    /// Opened at the first request, kept for the client's life.
    HttpSession& session();

    ZrnDevice* const device_;
    WebServices& web_;
    std::stop_token stop_;
    int nesting_ = 0;
    std::string certificateProblem_;  // why the last refused certificate was refused
    std::unique_ptr<HttpSession> session_;
};

}  // namespace nimbrel
