#include "cli/ServeCommand.h"

#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>

#include "cli/InterruptWatch.h"
#include "cli/PasswordInput.h"
#include "engine/ShownText.h"
#include "platform/UniqueFd.h"
#include "service/auth/Accounts.h"
#include "service/serve/ServiceMain.h"
#include "service/serve/SystemdNotifier.h"

namespace nimbrel::cli {

namespace {

CLI::Validator accountName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (service::Accounts::validName(text)) return {};
            return "'" + shownText(text) +
                   "' is not a name: 1 to 64 lowercase letters, digits, '.', '_', '-' or '@', starting with "
                   "a "
                   "letter or a digit";
        },
        "");
}

CLI::Validator roleText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (service::parseRole(text)) return {};
            return "'" + shownText(text) + "' is not a role: viewer, operator or admin";
        },
        "");
}

// The audit's name for whoever runs the command on this machine; no account name can have the colon.
std::string localActor() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return std::string("local:") + entry->pw_name;
    return "local:uid " + std::to_string(::geteuid());
}

service::ServeOptions serveOptions(const Context& context, const ServeCommandOptions& options) {
    service::ServeOptions serve;
    serve.dataFolder = context.dataFolder;
    serve.listen = options.listen;
    serve.database = options.database;
    if (!options.tlsCertificate.empty()) serve.tlsCertificate = options.tlsCertificate;
    if (!options.tlsKey.empty()) serve.tlsKey = options.tlsKey;
    return serve;
}

int exitFor(service::AccountOutcome outcome) {
    switch (outcome) {
        case service::AccountOutcome::Done:
            return kExitOk;
        case service::AccountOutcome::InvalidName:
        case service::AccountOutcome::PasswordTooShort:
        case service::AccountOutcome::PasswordTooLong:
            return kExitUsage;
        default:
            return kExitFailed;
    }
}

int addUser(const service::ServeOptions& serve, const ServeCommandOptions& options) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    auto password = readPassword("Password for " + options.addUser + ": ", !terminal);
    if (!password || password->empty()) {
        std::cerr << "No password given: it is read from the first line of standard input, or asked for on "
                     "the terminal.\n";
        return kExitUsage;
    }
    if (terminal) {
        auto again = readPassword("The same password again: ", false);
        const bool same = again && *again == *password;
        if (again) service::wipeString(*again);
        if (!same) {
            service::wipeString(*password);
            std::cerr << "The two passwords differ; no user was added.\n";
            return kExitUsage;
        }
    }
    const auto role = *service::parseRole(options.role);
    const auto outcome = service::ServiceMain::addUser(serve, localActor(), options.addUser, role,
                                                       service::SecretText(std::move(*password)));
    if (outcome != service::AccountOutcome::Done) {
        std::cerr << "Cannot add " << options.addUser << ": " << service::accountOutcomeText(outcome) << '\n';
        return exitFor(outcome);
    }
    std::cout << "Added user " << options.addUser << " (" << options.role << ").\n";
    return kExitOk;
}

int addToken(const service::ServeOptions& serve, const ServeCommandOptions& options) {
    const auto role = *service::parseRole(options.role);
    const service::NewToken token =
        service::ServiceMain::addToken(serve, localActor(), options.addToken, role);
    if (token.outcome != service::AccountOutcome::Done) {
        std::cerr << "Cannot make the token " << options.addToken << ": "
                  << service::accountOutcomeText(token.outcome) << '\n';
        return exitFor(token.outcome);
    }
    std::cerr << "Token " << options.addToken << " (" << options.role
              << ") made. It is shown this once and kept only as a hash: store it now.\n";
    std::cout << token.text.view() << std::endl;
    return kExitOk;
}

/// Until SIGTERM (0) or Ctrl-C (130), telling systemd's watchdog meanwhile that the service lives.
int waitForStop(int terminateFd, const service::SystemdNotifier& systemd) {
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return kExitFailed;
    // On the session's loop, which must not wait: the eventfd write never does.
    const InterruptWatch interrupt([fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    pollfd fds[2] = {{terminateFd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const auto interval = systemd.aliveInterval();
    const int timeout = interval ? static_cast<int>(interval->count()) : -1;
    for (;;) {
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return kExitFailed;
        }
        if (ready == 0) {
            systemd.alive();
            continue;
        }
        if (fds[0].revents != 0) return kExitOk;
        if (fds[1].revents != 0) return kExitInterrupted;
    }
}

int serveUntilStopped(Context& context, const service::ServeOptions& serve) {
    const service::SystemdNotifier systemd;
    service::ServiceMain service(serve);
    service.start();
    const auto& address = service.listenAddress().address;
    const bool v6 = address.find(':') != std::string::npos;
    std::cout << "Listening on https://" << (v6 ? "[" : "") << address << (v6 ? "]" : "") << ':'
              << service.port() << "/\n"
              << "Certificate SHA-256 fingerprint: " << service.identity().fingerprint() << std::endl;
    systemd.ready("listening on port " + std::to_string(service.port()));
    const int status = waitForStop(context.terminateFd, systemd);
    systemd.stopping();
    std::cout << "Stopping." << std::endl;
    service.stop();
    return status;
}

}  // namespace

void addServeCommand(CLI::App& parent, Selection& selection) {
    auto options = std::make_shared<ServeCommandOptions>();
    CLI::App* command = parent.add_subcommand(
        "serve",
        "Runs the service until stopped (SIGTERM or Ctrl-C): the device inventory and the live events over "
        "an "
        "authenticated HTTPS API, and metrics. With --add-user or --add-token it adds an account instead.");
    command->callback([&selection, options] {
        if (options->tlsCertificate.empty() != options->tlsKey.empty())
            refuse("--tls-cert and --tls-key go together.");
        const bool adds = !options->addUser.empty() || !options->addToken.empty();
        if (adds && options->role.empty()) refuse("--add-user and --add-token need --role.");
        if (!adds && !options->role.empty()) refuse("--role goes with --add-user or --add-token.");
        Chosen chosen{Access::SearchOnly,
                      [options](Context& context) { return runServeCommand(context, *options); }};
        chosen.readsTerminate = !adds;
        selection = std::move(chosen);
    });
    auto* listen =
        command
            ->add_option("--listen", options->listen,
                         "the address and port to listen on (default 127.0.0.1:8443); an address other "
                         "than loopback is refused until an admin account exists")
            ->type_name("ADDR:PORT");
    command
        ->add_option(
            "--database", options->database,
            "the store: an SQLite file, or postgresql://... (default: serve.sqlite in the data folder)")
        ->type_name("URL");
    auto* cert =
        command
            ->add_option("--tls-cert", options->tlsCertificate,
                         "the server's certificate (PEM, its chain after it); without it a self-signed "
                         "one is made in the data folder")
            ->type_name("FILE")
            ->check(existingFile());
    auto* key = command->add_option("--tls-key", options->tlsKey, "the certificate's private key (PEM)")
                    ->type_name("FILE")
                    ->check(existingFile());
    auto* user =
        command
            ->add_option("--add-user", options->addUser,
                         "adds a user; the password is the first line of standard input, or asked for on "
                         "the terminal")
            ->type_name("NAME")
            ->check(accountName());
    auto* token =
        command
            ->add_option("--add-token", options->addToken,
                         "makes an API token and prints it once (clients send 'Authorization: Bearer "
                         "TOKEN')")
            ->type_name("NAME")
            ->check(accountName());
    command->add_option("--role", options->role, "the new account's role: viewer, operator or admin")
        ->type_name("ROLE")
        ->check(roleText());
    user->excludes(token);
    for (auto* serveOnly : {listen, cert, key}) {
        user->excludes(serveOnly);
        token->excludes(serveOnly);
    }
}

int runServeCommand(Context& context, const ServeCommandOptions& options) {
    const service::ServeOptions serve = serveOptions(context, options);
    try {
        if (!options.addUser.empty()) return addUser(serve, options);
        if (!options.addToken.empty()) return addToken(serve, options);
        return serveUntilStopped(context, serve);
    } catch (const std::exception& error) {  // ServeError, or the store failing under way
        std::cerr << error.what() << '\n';
        return kExitFailed;
    }
}

}  // namespace nimbrel::cli
