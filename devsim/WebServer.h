#pragma once
// Every simulated device's HTTPS web server on one listener: the device is the local address a
// connection came to. A self-signed certificate is made at start. The pages and forms are the
// ones the tool's web jobs use, with misbehaviours on request (DeviceProfile's web side).

#include <condition_variable>
#include <cstdint>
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

class WebServer {
  public:
    WebServer(std::vector<SimDevice*> devices, RequestRecorder* recorder);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    /// Binds the wildcard address on `port` and serves on threads of its own. Throws
    /// std::runtime_error naming what failed.
    void open(std::uint16_t port);
    void stop();

  private:
    struct DeviceState;
    struct Page;

    void route();
    DeviceState* deviceFor(const httplib::Request& request);
    void handle(const httplib::Request& request, httplib::Response& response, const std::string& body);
    Page answer(DeviceState& state, const httplib::Request& request, const std::string& body)
        NIMBREL_REQUIRES(stateMutex_);
    bool loggedIn(DeviceState& state, const httplib::Request& request) NIMBREL_REQUIRES(stateMutex_);
    bool hashAccepted(const DeviceState& state, const std::string& hash) const NIMBREL_REQUIRES(stateMutex_);
    /// Waits the device's answer delay; ends early when the server stops.
    void delay(unsigned milliseconds);

    std::map<std::string, std::unique_ptr<DeviceState>>
        devices_;  // by address text; fixed after construction
    RequestRecorder* recorder_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::jthread thread_;

    Mutex stateMutex_;  // every device's session and files

    Mutex stopMutex_;
    std::condition_variable_any stopped_;
    bool stopping_ NIMBREL_GUARDED_BY(stopMutex_) = false;
};

}  // namespace nimbrel::devsim
