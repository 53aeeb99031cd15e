#include "protocol/http/HttpTransport.h"

namespace nimbrel {

namespace {

// A transport that keeps nothing between requests serves a session as it serves single requests.
class SeparateConnections final : public HttpSession {
  public:
    explicit SeparateConnections(HttpTransport& transport) : transport_(transport) {}
    HttpResponse perform(const HttpRequest& request, const HttpBodySink& sink,
                         const std::stop_token& stop) override {
        return transport_.perform(request, sink, stop);
    }

  private:
    HttpTransport& transport_;
};

}  // namespace

std::unique_ptr<HttpSession> HttpTransport::openSession() {
    return std::make_unique<SeparateConnections>(*this);
}

}  // namespace nimbrel
