#pragma once
// The service's HTTPS server on 127.0.0.1 and an ephemeral port, with a self-made certificate in
// a temporary data folder, the test authorizer, and a metrics registry. Tests add their routes,
// then start it and connect clients that verify it against its certificate.

#include <memory>
#include <utility>

#include "service/http/HttpsServer.h"
#include "service/http/MetricsRegistry.h"
#include "service/http/Router.h"
#include "service/http/TlsIdentity.h"
#include "support/TempDir.h"
#include "support/TestAuthorizer.h"
#include "support/TlsTestClient.h"

namespace nimbrel::test {

struct HttpsTestBed {
    TempDir folder;
    service::TlsIdentity identity = service::TlsIdentity::loadOrCreate(folder.path());
    TestAuthorizer access;
    service::MetricsRegistry metrics;
    service::Router router;
    std::unique_ptr<service::HttpsServer> server;

    /// With the test authorizer unless another is given.
    void start(service::HttpsServerOptions options = {}, service::Authorizer authorizer = {}) {
        options.address = "127.0.0.1";
        options.port = 0;
        router.setAuthorizer(authorizer ? std::move(authorizer) : access.function());
        server = std::make_unique<service::HttpsServer>(std::move(options), identity, router, &metrics);
        server->start();
    }
    std::unique_ptr<TlsTestClient> connect(TlsTestClient::Options options = {}) {
        if (options.caFile.empty()) options.caFile = identity.certificatePath().string();
        return std::make_unique<TlsTestClient>(server->port(), std::move(options));
    }
};

}  // namespace nimbrel::test
