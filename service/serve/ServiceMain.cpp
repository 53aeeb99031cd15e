#include "service/serve/ServiceMain.h"

#include <json/json.h>

#include <string>
#include <utility>

#include "service/serve/ApiRoutes.h"
#include "service/store/StoreError.h"

namespace nimbrel::service {

namespace {

std::unique_ptr<store::ServiceStore> openStore(const ServeOptions& options) {
    try {
        return store::ServiceStore::open(options.databaseUrl());
    } catch (const store::StoreError& error) {
        throw ServeError(std::string("cannot open the database: ") + error.what());
    }
}

ListenAddress listenAddressOf(const std::string& text) {
    std::string error;
    const auto address = parseListenAddress(text, &error);
    if (!address) throw ServeError("--listen " + text + ": " + error);
    return *address;
}

TlsIdentity identityOf(const ServeOptions& options, const ListenAddress& listen) {
    if (options.tlsCertificate.has_value() != options.tlsKey.has_value())
        throw ServeError("--tls-cert and --tls-key go together");
    try {
        if (options.tlsCertificate) return TlsIdentity::load(*options.tlsCertificate, *options.tlsKey);
        // A wildcard address names no host a client could check; the others go in the certificate.
        std::vector<std::string> names;
        if (!listen.isLoopback() && listen.address != "0.0.0.0" && listen.address != "::")
            names.push_back(listen.address);
        return TlsIdentity::loadOrCreate(options.dataFolder, names);
    } catch (const TlsIdentityError& error) {
        throw ServeError(error.what());
    }
}

}  // namespace

ServiceMain::ServiceMain(ServeOptions options)
    : options_(std::move(options)), listen_(listenAddressOf(options_.listen)), store_(openStore(options_)) {
    accounts_ = std::make_unique<Accounts>(store_->accounts(), store_->audit(), options_.auth);
    if (!listen_.isLoopback() && !accounts_->hasAdmin())
        throw ServeError("refusing to listen on " + options_.listen +
                         " while no admin account exists: add one first with 'nimbrel serve --add-user NAME "
                         "--role admin', or listen on 127.0.0.1");
    identity_.emplace(identityOf(options_, listen_));
    events_ = std::make_unique<EventHub>(EventHubOptions{}, &metrics_);
    inventory_ = std::make_unique<InventoryRecorder>(store_->devices(), *events_);
    addApiRoutes(router_, {*accounts_, store_->devices(), *events_, metrics_});
    router_.setAuthorizer(accounts_->authorizer());
}

ServiceMain::~ServiceMain() {
    stop();
}

void ServiceMain::start() {
    HttpsServerOptions serverOptions = options_.server;
    serverOptions.address = listen_.address;
    serverOptions.port = options_.anyPort ? 0 : listen_.port;
    server_ = std::make_unique<HttpsServer>(serverOptions, *identity_, router_, &metrics_);
    try {
        server_->start();
    } catch (const std::exception& error) {
        server_.reset();
        throw ServeError(error.what());
    }
    Json::Value started(Json::objectValue);
    started["port"] = server_->port();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    events_->publish("service.started", Json::writeString(writer, started));
}

void ServiceMain::stop() {
    if (!server_) return;
    events_->endAll();
    server_->stop();
    server_.reset();
}

std::uint16_t ServiceMain::port() const {
    return server_ ? server_->port() : listen_.port;
}

AccountOutcome ServiceMain::addUser(const ServeOptions& options, std::string_view actor,
                                    std::string_view name, Role role, SecretText password) {
    const auto store = openStore(options);
    Accounts accounts(store->accounts(), store->audit(), options.auth);
    return accounts.addUser(actor, name, role, std::move(password));
}

NewToken ServiceMain::addToken(const ServeOptions& options, std::string_view actor, std::string_view name,
                               Role role) {
    const auto store = openStore(options);
    Accounts accounts(store->accounts(), store->audit(), options.auth);
    return accounts.createToken(actor, name, role);
}

}  // namespace nimbrel::service
