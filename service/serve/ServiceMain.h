#pragma once
// `nimbrel serve` without its command line: the store, the accounts, the certificate, the routes
// and the HTTPS server, opened in that order and closed in the reverse one.
//
//     ServiceMain service(options);   // throws ServeError with a sentence for the administrator
//     service.start();                // listening when it returns
//     ...                             // until the command line is told to stop
//     service.stop();                 // or the destructor

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "service/auth/Accounts.h"
#include "service/http/EventHub.h"
#include "service/http/HttpsServer.h"
#include "service/http/ListenAddress.h"
#include "service/http/MetricsRegistry.h"
#include "service/http/Router.h"
#include "service/http/TlsIdentity.h"
#include "service/serve/InventoryRecorder.h"
#include "service/serve/ServeError.h"
#include "service/serve/ServeOptions.h"
#include "service/store/ServiceStore.h"

namespace nimbrel::service {

class ServiceMain {
  public:
    /// Opens the store and the certificate and adds the routes. Refuses (ServeError) a listen
    /// address that does not parse, or one beyond this machine while no admin account exists.
    explicit ServiceMain(ServeOptions options);
    ~ServiceMain();
    ServiceMain(const ServiceMain&) = delete;
    ServiceMain& operator=(const ServiceMain&) = delete;

    /// Listens; ServeError when it cannot.
    void start();
    /// Ends the event streams and the server; the store closes with this object.
    void stop();

    std::uint16_t port() const;
    const ListenAddress& listenAddress() const { return listen_; }
    const TlsIdentity& identity() const { return *identity_; }
    Accounts& accounts() { return *accounts_; }
    const Router& router() const { return router_; }
    EventHub& events() { return *events_; }
    const store::AuditRepository& audit() const { return store_->audit(); }
    /// Where the watch's rounds go.
    InventoryRecorder& inventory() { return *inventory_; }

    /// `nimbrel serve --add-user`: opens only the store. `actor` is who asks, for the audit.
    static AccountOutcome addUser(const ServeOptions& options, std::string_view actor, std::string_view name,
                                  Role role, SecretText password);
    /// `nimbrel serve --add-token`.
    static NewToken addToken(const ServeOptions& options, std::string_view actor, std::string_view name,
                             Role role);

  private:
    const ServeOptions options_;
    ListenAddress listen_;
    std::unique_ptr<store::ServiceStore> store_;
    std::unique_ptr<Accounts> accounts_;
    MetricsRegistry metrics_;
    std::unique_ptr<EventHub> events_;
    std::unique_ptr<InventoryRecorder> inventory_;
    std::optional<TlsIdentity> identity_;
    Router router_;
    // Gone first: its threads run the routes over everything above.
    std::unique_ptr<HttpsServer> server_;
};

}  // namespace nimbrel::service
