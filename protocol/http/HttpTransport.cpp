/*
 * Supplies the default session for a transport without one of its own: start passes each request
 * to the transport's perform and hands the answer to done before returning.
 */
#include "protocol/http/HttpTransport.h"

namespace nimbrel {

namespace {

// A transport that keeps nothing between requests serves a session as it serves single requests.
class SeparateConnections final : public HttpSession {
  public:
    explicit SeparateConnections(HttpTransport& transport) : transport_(transport) {}
    void start(const HttpRequest& request, const HttpBodySink& sink, const std::stop_token& stop,
               HttpDone done) override {
        done(transport_.perform(request, sink, stop));
    }

  private:
    HttpTransport& transport_;
};

}  // namespace

// The loop is ignored, so requests block the calling thread. The session keeps a reference to this
// transport, which must outlive it.
std::unique_ptr<HttpSession> HttpTransport::openSession(EventLoop*) {
    return std::make_unique<SeparateConnections>(*this);
}

HttpResponse HttpSession::perform(const HttpRequest& request, const HttpBodySink& sink,
                                  const std::stop_token& stop) {
    HttpResponse out;
    // The callback writes to a local by reference, so done must run before start returns.
    start(request, sink, stop, [&out](HttpResponse response) { out = std::move(response); });
    return out;
}

}  // namespace nimbrel
