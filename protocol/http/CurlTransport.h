#pragma once
// HTTPS requests through libcurl. Device web servers carry self-signed certificates, so the
// certificate and its host name are not checked; nothing else about TLS is changed. Redirects are
// never followed: the caller reads them.

#include "protocol/http/HttpTransport.h"

namespace nimbrel {

class CurlTransport final : public HttpTransport {
  public:
    CurlTransport();
    HttpResponse perform(const HttpRequest& request, const BodySink& sink,
                         const std::stop_token& stop) override;
};

}  // namespace nimbrel
