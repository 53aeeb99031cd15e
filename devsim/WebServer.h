#pragma once
// Every simulated device's HTTPS web server on one listener: the device is the local address a
// connection came to. Self-signed certificates are made at start (or kept in a folder across
// runs): a first and a second one of the current kind, and two for devices with older firmware.
// The pages and forms are the ones the tool's web jobs use, with misbehaviours on request
// (DeviceProfile's web side).

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadAnnotations.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace nimbrel::devsim {

class RequestRecorder;
class SimDevice;
struct WebProfile;

class WebServer {
  public:
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct CertificateDeleter {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    /// A key and its self-signed certificate.
    struct Identity {
        std::unique_ptr<X509, CertificateDeleter> cert;
        std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    };

    /// `certificateFolder` empty: the certificates are made anew at every open.
    WebServer(std::vector<SimDevice*> devices, RequestRecorder* recorder,
              std::filesystem::path certificateFolder = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    /// Binds the wildcard address on `port` and serves on threads of its own. Throws
    /// std::runtime_error naming what failed.
    void open(std::uint16_t port);
    void stop();

    /// A new key and its self-signed certificate; `legacy`: the 1024-bit RSA and SHA-1 kind.
    static Identity makeIdentity(bool legacy);

  private:
    struct DeviceState;
    struct Page;

    void route();
    DeviceState* deviceFor(const httplib::Request& request);
    DeviceState* deviceAt(const std::string& localAddress);
    static int onClientHello(SSL* ssl, int* alert, void* self);
    void handle(const httplib::Request& request, httplib::Response& response, const std::string& body);
    Page answer(DeviceState& state, const httplib::Request& request, const std::string& body)
        NIMBREL_REQUIRES(stateMutex_);
    bool loggedIn(DeviceState& state, const httplib::Request& request) NIMBREL_REQUIRES(stateMutex_);
    bool hashAccepted(const DeviceState& state, const std::string& hash) const NIMBREL_REQUIRES(stateMutex_);
    /// Waits the device's answer delay; ends early when the server stops.
    void delay(unsigned milliseconds);
    bool stopping();
    /// Sends a file as the device's file misbehaviours say; false when none applies.
    bool serveFile(const WebProfile& web, const std::string& body, httplib::Response& response);

    std::map<std::string, std::unique_ptr<DeviceState>>
        devices_;  // by address text; fixed after construction
    RequestRecorder* recorder_;
    const std::filesystem::path certificateFolder_;
    std::array<Identity, 4> identities_;  // by identityIndex(legacy, rotated); fixed after open
    std::unique_ptr<httplib::SSLServer> server_;
    std::atomic<int> listenSocket_{-1};  // the server's, as the library made it
    std::jthread thread_;

    Mutex stateMutex_;  // every device's session and files

    Mutex stopMutex_;
    std::condition_variable_any stopped_;
    bool stopping_ NIMBREL_GUARDED_BY(stopMutex_) = false;
};

}  // namespace nimbrel::devsim
