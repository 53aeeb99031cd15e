#pragma once
// HTTPS requests to device web servers through libcurl. Their certificates are self-signed, so no
// CA and no host name is checked; the request's acceptPeer judges the certificate instead. TLS 1.0
// and 1.1, 1024-bit RSA keys and SHA-1 signatures are accepted for the firmware that has nothing
// newer. Redirects are never followed: the caller reads them.

#include "protocol/http/HttpTransport.h"

namespace nimbrel {

class CurlTransport final : public HttpTransport {
  public:
    CurlTransport();
    HttpResponse perform(const HttpRequest& request, const BodySink& sink,
                         const std::stop_token& stop) override;
    /// One handle for the session: its connection kept alive, its TLS sessions resumed.
    std::unique_ptr<HttpSession> openSession(EventLoop* loop = nullptr) override;
};

}  // namespace nimbrel
