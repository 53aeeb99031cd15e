#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cli/Context.h"

namespace nimbrel::cli {

/// `serve [--listen ADDR:PORT] [--database URL] [--tls-cert F --tls-key F]`: the service, until
/// SIGTERM or Ctrl-C; `serve --add-user NAME --role ROLE` (the password from stdin) and
/// `serve --add-token NAME --role ROLE` (the token printed once) manage its accounts.
struct ServeCommandOptions {
    std::string listen = "127.0.0.1:8443";
    std::string database;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string addUser;
    std::string addToken;
    std::string role;
};
void addServeCommand(CLI::App& parent, Selection& selection);
int runServeCommand(Context& context, const ServeCommandOptions& options);

}  // namespace nimbrel::cli
