#pragma once
// What `nimbrel serve` starts with: where it listens, its store, its certificate, and its data folder.

#include <filesystem>
#include <optional>
#include <string>

#include "service/auth/AuthSettings.h"
#include "service/http/HttpsServerOptions.h"

namespace nimbrel::service {

struct ServeOptions {
    std::filesystem::path dataFolder;
    /// ADDR:PORT; anything but a loopback address needs an admin account first.
    std::string listen = "127.0.0.1:8443";
    /// A database URL or an SQLite file path; empty: kDatabaseFile in the data folder.
    std::string database;
    /// Both or neither; neither: the self-made pair in the data folder.
    std::optional<std::filesystem::path> tlsCertificate;
    std::optional<std::filesystem::path> tlsKey;
    /// Any free port instead of the one `listen` names (tests; `ServiceMain::port` says which).
    bool anyPort = false;
    AuthSettings auth;
    /// The server's limits; its address and port come from `listen`.
    HttpsServerOptions server;

    static constexpr const char* kDatabaseFile = "serve.sqlite";

    /// The store to open: `database`, or the file in the data folder.
    std::string databaseUrl() const {
        return database.empty() ? (dataFolder / kDatabaseFile).string() : database;
    }
};

}  // namespace nimbrel::service
