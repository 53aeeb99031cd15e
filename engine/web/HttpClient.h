#pragma once
// One conversation with one device's web server for the length of one job: single HTTPS requests
// that keep the status, the redirect target, the answer and the last error, the web login steps,
// and the file download and multipart upload the jobs use. The requests share one transport
// session, so the connection and TLS session made with the device (and checked against its
// recorded certificate) serve the whole job; the device's login cookie lives in the shared jar.
// Every step that talks to the device is a Task: on a device of a search manager its transfers run
// on the manager's connection loop, and the step goes on there when they end; without one they
// run on the calling thread.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/web/WebServices.h"
#include "platform/Task.h"

namespace nimbrel {

enum class JobKind : std::uint16_t;

class EventLoop;
class UniqueFd;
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
    Task<bool> sendRequest(std::string verb, std::string host, std::string path, std::string body);
    void setError(const std::string& message, int code);

    // Login steps.
    std::string loginCookiePrefix() const;
    bool clearLoginCookies();
    Task<bool> setLoginCookie(std::string hash);
    Task<bool> openHomePage();
    Task<bool> checkSession();
    Task<bool> requestNonce();
    bool computeLoginHashes(const std::string& user);
    Task<bool> login();
    Task<bool> logout();

    // Jobs.
    /// Fetches `requestPath` into `localPath`: written to a temporary file beside it and renamed
    /// only when the whole answer arrived and was the file. A file longer than `maxBytes` is not
    /// read further (answerTooLarge is set).
    /// `limitSetting` names the setting the limit comes from in the error.
    Task<bool> downloadToFile(std::string requestPath, std::filesystem::path localPath,
                              std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                              std::string limitSetting = {});
    /// The download of an export job (configuration, diagnostic results, device information).
    Task<bool> download(std::filesystem::path localPath, JobKind kind);
    Task<bool> uploadFile(std::filesystem::path localFile, std::string requestPath);
    Task<bool> saveConfiguration();
    /// Takes the conflicting settings out of a refused save's page into `conflicts`.
    void parseConflicts();
    Task<bool> restartDevice();
    Task<bool> getNetworkInfo();
    Task<bool> getRunningNetworkInfo();

    /// The SHA-256 fingerprint of the certificate the device shows now; the connection ends in
    /// the handshake, so nothing is sent. Empty (with errorText) when none was seen. Runs on the
    /// calling thread, never the loop's.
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
    Task<bool> readAnswer(HttpResponse response, std::string body);
    void storeCookies(const HttpResponse& response);
    HttpRequest baseRequest(const std::string& verb, const std::string& path);
    Task<bool> getNetworkDocument(std::string path);
    /// The handshake's judgement of the device's certificate against the recorded one.
    bool acceptCertificate(const std::string& fingerprint);
    /// A connection ended by acceptCertificate: its error set. False for any other outcome.
    bool certificateRefused(const HttpResponse& response);
    /// A request the deadline ended: its error set. False for any other outcome.
    bool deadlinePassed(const HttpResponse& response);
    Task<bool> pause(std::chrono::milliseconds span) const;
    /// mkstemp(3) of `pattern`; and a complete download's file synced, closed and renamed into
    /// place (false: `file` stays open when the sync failed). Away from the loop when the client
    /// has one.
    Task<int> createTemporary(std::string& pattern);
    Task<bool> keepFile(UniqueFd& file, const std::filesystem::path& temporary,
                        const std::filesystem::path& localPath);
    /// One request's transfer on the session, `sink` taking its body.
    Task<HttpResponse> exchange(const HttpRequest& request, const HttpBodySink& sink);
    /// Where the transfers run: the device's search manager's connection loop; none without one.
    EventLoop* loop() const;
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
