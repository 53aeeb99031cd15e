// `nimbrel serve` as an administrator runs it: the built program, its accounts added from the
// command line, then the service on the loopback address until SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service/serve/ServiceMain.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TlsTestClient.h"

#ifdef NIMBREL_CLI_PATH

namespace nimbrel::service {
namespace {

namespace http = boost::beast::http;

// Starts the built program as a child process and checks its exit status, its output and what it
// leaves in the data folder. Commands that end by themselves go through run(), which waits for
// them and hands back a Ran; the running service goes through test::ChildProcess, so a test can
// read its lines, connect and signal it meanwhile. Both take their command line from argv(), so
// within a test they share one data folder and settings file, and a later step builds on what an
// earlier command stored.
struct Ran {
    // Stays -1 when the program could not be started; neither an exit status (0 to 255) nor a
    // signal (above 128) can give that value.
    int status = -1;
    std::string out;
    std::string err;
};

class ServeCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { std::ofstream(settings()) << ""; }

    std::filesystem::path settings() const { return folder_.path() / "nimbrel.conf"; }
    // Only a path: the fixture does not create this folder, so the first command of a test begins
    // without accounts.
    std::filesystem::path data() const { return folder_.path() / "data"; }
    std::vector<std::string> argv(const std::vector<std::string>& words) const {
        // The first element serves twice, as the path posix_spawn executes and as the program's
        // own argv[0].
        std::vector<std::string> all{NIMBREL_CLI_PATH, "--data-dir", data().string(), "--config",
                                     settings().string()};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }

    /// Runs the program to its end with `input` as its standard input (a file, not a terminal).
    Ran run(const std::vector<std::string>& words, const std::string& input = {}) const {
        // The three files are reused by the next run in the same test, so their text is copied
        // into Ran before returning.
        const auto in = folder_.path() / "stdin";
        const auto out = folder_.path() / "stdout";
        const auto err = folder_.path() / "stderr";
        // The temporary stream closes at the end of this statement, so the input is on disk before
        // the child opens it. Empty input gives the child end of file at once.
        std::ofstream(in) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        // Files instead of pipes: the child can write any amount without blocking while this
        // process sits in waitpid.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto words_ = argv(words);
        // The pointers refer into the strings of words_, which must therefore outlive the spawn.
        // The array has to end with a null pointer.
        std::vector<char*> args;
        for (const auto& word : words_) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        Ran ran;
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
            int raw = 0;
            // A signal can interrupt the wait. Without another try raw would still be 0 and read
            // as a successful exit.
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            // As shells report it: death by signal 9 becomes 137, which no test here can mistake
            // for an expected 0, 1 or 2.
            ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        posix_spawn_file_actions_destroy(&actions);
        const auto slurp = [](const std::filesystem::path& path) {
            std::ifstream file(path);
            return std::string(std::istreambuf_iterator<char>(file), {});
        };
        ran.out = slurp(out);
        ran.err = slurp(err);
        return ran;
    }

    // Each test gets a fresh fixture object and with it a folder of its own, so accounts never
    // carry over between tests.
    test::TempDir folder_;
};

// A port free on the loopback address a moment ago.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel to pick a free one, and getsockname writes its choice back
    // into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(ServeCommandTest, AddUserReadsThePasswordFromStandardInput) {
    // The newline ends the password but is not part of it: the sign-in further down succeeds
    // without it.
    const Ran added = run({"serve", "--add-user", "ada", "--role", "admin"}, "correct horse battery\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out.find("correct horse"), std::string::npos) << "the password is never shown";

    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        int status;
    };
    // Status 1 is a well-formed request that the stored accounts refuse, here because ada exists;
    // 2 is for words or input the command does not accept. The cases run in the folder that
    // already holds ada.
    const std::vector<Case> cases{
        {"the name again", {"serve", "--add-user", "ada", "--role", "viewer"}, "another password\n", 1},
        {"no password", {"serve", "--add-user", "bob", "--role", "viewer"}, "", 2},
        {"a short password", {"serve", "--add-user", "bob", "--role", "viewer"}, "short\n", 2},
        {"no role", {"serve", "--add-user", "bob"}, "correct horse battery\n", 2},
        {"a role that is not one",
         {"serve", "--add-user", "bob", "--role", "root"},
         "correct horse battery\n",
         2},
        {"a name that is not one", {"serve", "--add-user", "Bob Smith", "--role", "viewer"}, "x\n", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.words, c.input).status, c.status) << c.name;

    // The user signs in with what standard input said, and is the only one added.
    ServeOptions options;
    // Opened only after the children have exited, on the same folder, so what is found here was
    // read from what they stored.
    options.dataFolder = data();
    ServiceMain service(options);
    EXPECT_EQ(
        service.accounts().signIn("ada", SecretText::copyOf("correct horse battery"), "127.0.0.1").outcome,
        SignInOutcome::SignedIn);
    ASSERT_EQ(service.accounts().users().size(), 1u);
    // Still Admin, so the refused second add did not turn ada into a viewer.
    EXPECT_EQ(service.accounts().users()[0].role, Role::Admin);
    store::AuditQuery byTarget;
    byTarget.target = "ada";
    const auto trail = service.audit().auditTrail(byTarget);
    ASSERT_FALSE(trail.empty());
    // The trail runs newest first, so back() is the oldest entry about ada, her creation.
    EXPECT_EQ(trail.back().action, "user.add");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(trail.back().user.rfind("local:", 0), 0u) << trail.back().user;
}

TEST_F(ServeCommandTest, ATokenIsPrintedOnceAndTheServiceAnswersItUntilSigterm) {
    const Ran made = run({"serve", "--add-token", "ci", "--role", "viewer"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.out.rfind("nimbrel_", 0), 0u) << made.out;
    const std::string token = made.out.substr(0, made.out.find('\n'));
    EXPECT_NE(made.err.find("shown this once"), std::string::npos) << made.err;

    // Loopback only: a wider address is refused while no admin exists.
    const Ran wide = run({"serve", "--listen", "0.0.0.0:" + std::to_string(freePort())});
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.err.find("no admin account"), std::string::npos) << wide.err;

    // A port taken by another program is named, not waited on.
    {
        const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The kernel picks the port as in freePort, but this socket stays open while the program
        // runs, so the program's own bind to that port conflicts.
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(taken, 1), 0);
        ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
        const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        const Ran busy = run({"serve", "--listen", listen});
        ::close(taken);
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(busy.err.find(listen), std::string::npos) << busy.err;
    }

    const std::uint16_t port = freePort();
    test::ChildProcess serve(argv({"serve", "--listen", "127.0.0.1:" + std::to_string(port)}), {});
    // Reading this line is also the wait for startup: the requests below are sent only after the
    // service has announced its address.
    const auto listening = serve.readLine();
    ASSERT_TRUE(listening.has_value());
    EXPECT_EQ(*listening, "Listening on https://127.0.0.1:" + std::to_string(port) + "/");
    const auto fingerprint = serve.readLine();
    ASSERT_TRUE(fingerprint.has_value());
    // The self-made certificate, kept in the data folder, is the one served.
    const TlsIdentity identity = TlsIdentity::loadOrCreate(data());
    // False shows that the certificate was already on disk. Loading it before the service had
    // started could have created one here instead.
    EXPECT_FALSE(identity.created());
    EXPECT_EQ(*fingerprint, "Certificate SHA-256 fingerprint: " + identity.fingerprint());

    const auto ask = [&](std::vector<std::pair<std::string, std::string>> headers) {
        test::TlsTestClient client(port, {identity.certificatePath().string()});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the status.
        EXPECT_TRUE(client.connected()) << client.error();
        return client.request(http::verb::get, "/api/v1/devices", headers).result_int();
    };
    EXPECT_EQ(ask({{"Authorization", "Bearer " + token}}), 200u);
    // The same request without the header, on a connection of its own, is turned away, so the 200
    // above is owed to the token.
    EXPECT_EQ(ask({}), 401u);

    serve.signal(SIGTERM);
    EXPECT_EQ(serve.readLine().value_or(""), "Stopping.");
    // Status 0 means the service handled SIGTERM and left by itself; the signal's default action
    // would have killed it.
    EXPECT_EQ(serve.wait(), 0);
}

TEST_F(ServeCommandTest, UnderSystemdItSaysReadyAliveAndStopping) {
    // systemd's side: a datagram socket the service is pointed at, read with a time limit.
    const auto socketPath = folder_.path() / "notify";
    // Datagrams keep their boundaries, so one recv yields exactly one notification.
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Bound before the child starts, so its first message has somewhere to go and waits in the
    // queue until read.
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Ten seconds of silence make recv fail, and next() turns that into "(nothing)": a mute
    // service fails the test instead of hanging it.
    const timeval limit{10, 0};
    ::setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto next = [&] {
        char message[512];
        const auto got = ::recv(notify, message, sizeof message, 0);
        return got > 0 ? std::string(message, static_cast<std::size_t>(got)) : std::string("(nothing)");
    };

    // The child takes the environment it starts with; this test's threads are all its own.
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "200000", 1);
    // The interval is in microseconds, so 200000 is 0.2 seconds and several pings fit well within
    // the read limit. Both variables are removed right after the start, so later children do not
    // inherit them.
    test::ChildProcess serve(argv({"serve", "--listen", "127.0.0.1:" + std::to_string(freePort())}), {});
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");

    const std::string ready = next();
    EXPECT_EQ(ready.rfind("READY=1\nSTATUS=listening on port ", 0), 0u) << ready;
    EXPECT_EQ(next(), "WATCHDOG=1");
    EXPECT_EQ(next(), "WATCHDOG=1");
    serve.signal(SIGTERM);
    std::string last;
    // Pings sent before the signal took effect may still be queued, so up to ten messages are read
    // through; silence ends the loop early.
    for (int messages = 0; messages < 10 && last != "STOPPING=1" && last != "(nothing)"; ++messages)
        last = next();
    EXPECT_EQ(last, "STOPPING=1");
    EXPECT_EQ(serve.wait(), 0);
    ::close(notify);
}

}  // namespace
}  // namespace nimbrel::service

#endif
