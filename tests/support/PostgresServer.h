#pragma once
// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary folder, owned by
// the `postgres` system account (the server refuses to run as root), listening only on a Unix
// socket in that folder, stopped and removed with the object. Each test takes a fresh database
// of it.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace nimbrel::test {

class PostgresServer {
  public:
    /// The folder of initdb, pg_ctl and psql: $NIMBREL_PG_BINDIR, else the newest
    /// /usr/lib/postgresql/N/bin that has them; nothing when PostgreSQL is not installed.
    static std::optional<std::filesystem::path> findBinaries() {
        const auto complete = [](const std::filesystem::path& folder) {
            std::error_code ec;
            for (const char* tool : {"initdb", "pg_ctl", "postgres", "psql"})
                if (!std::filesystem::is_regular_file(folder / tool, ec)) return false;
            return true;
        };
        if (const char* given = std::getenv("NIMBREL_PG_BINDIR"); given != nullptr && *given != '\0')
            return complete(given) ? std::optional<std::filesystem::path>(given) : std::nullopt;
        std::optional<std::filesystem::path> best;
        int bestVersion = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const int version = std::atoi(entry.path().filename().c_str());
            if (version > bestVersion && complete(entry.path() / "bin")) {
                bestVersion = version;
                best = entry.path() / "bin";
            }
        }
        return best;
    }

    /// Makes and starts the cluster; throws with the tools' output when that fails.
    explicit PostgresServer(const std::filesystem::path& binaries) : binaries_(binaries) {
        const passwd* account = ::getpwnam("postgres");
        if (account == nullptr)
            throw std::runtime_error("there is no `postgres` system account to run the server");
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-pg-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        if (::chown(root_.c_str(), account->pw_uid, account->pw_gid) != 0 ||
            ::chmod(root_.c_str(), 0700) != 0) {
            remove();
            throw std::runtime_error("cannot give the server's folder to `postgres`");
        }
        try {
            asPostgres({(binaries_ / "initdb").string(), "-D", data().string(), "-U", "postgres", "-A",
                        "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                       "initdb");
            {
                // Root may append to the server's file; it stays the server's.
                std::ofstream conf(data() / "postgresql.conf", std::ios::app);
                conf << "\nlisten_addresses = ''\n"
                     << "unix_socket_directories = '" << root_.string() << "'\n"
                     << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
                if (!conf) throw std::runtime_error("cannot write the server's settings");
            }
            asPostgres({(binaries_ / "pg_ctl").string(), "-D", data().string(), "-l",
                        (root_ / "server.log").string(), "-w", "-t", "60", "start"},
                       "pg_ctl start");
            started_ = true;
        } catch (...) {
            remove();
            throw;
        }
    }

    ~PostgresServer() {
        if (started_) {
            try {
                asPostgres(
                    {(binaries_ / "pg_ctl").string(), "-D", data().string(), "-m", "immediate", "-w", "stop"},
                    "pg_ctl stop");
            } catch (...) {
            }
        }
        remove();
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    /// Stops the server, dropping every connection, and starts it again.
    void restart() {
        asPostgres({(binaries_ / "pg_ctl").string(), "-D", data().string(), "-l",
                    (root_ / "server.log").string(), "-m", "fast", "-w", "-t", "60", "restart"},
                   "pg_ctl restart");
    }

    /// A new, empty database; its name.
    std::string createDatabase() {
        const std::string name = "nimbrel_test_" + std::to_string(++databases_);
        asPostgres({(binaries_ / "psql").string(), "-X", "-q", "-h", root_.string(), "-U", "postgres", "-d",
                    "postgres", "-v", "ON_ERROR_STOP=1", "-c", "CREATE DATABASE " + name},
                   "psql");
        return name;
    }

    /// The store's URL of a database, over the socket folder.
    std::string url(const std::string& database) const {
        std::string host;
        for (char c : root_.string()) host += c == '/' ? std::string("%2F") : std::string(1, c);
        return "postgresql://postgres@" + host + "/" + database;
    }

    const std::filesystem::path& socketFolder() const { return root_; }

  private:
    std::filesystem::path data() const { return root_ / "data"; }

    /// Runs a tool as `postgres` with an argument vector; throws with its output when it fails.
    void asPostgres(std::vector<std::string> argv, const char* what) const {
        argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
        const std::filesystem::path output = root_ / "tool.out";
        std::vector<char*> args;
        for (auto& word : argv) args.push_back(word.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The tools change into the server's folder; the test's own may be closed to `postgres`.
        posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, "runuser", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + what);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            std::ifstream log(root_ / "server.log");
            if (log) text << "\nserver log:\n" << log.rdbuf();
            throw std::runtime_error(std::string(what) + " failed:\n" + text.str());
        }
    }

    void remove() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path binaries_;
    std::filesystem::path root_;
    bool started_ = false;
    int databases_ = 0;
};

}  // namespace nimbrel::test
