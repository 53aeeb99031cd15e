#include "service/store/SociDatabase.h"

#include <fcntl.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "service/store/SchemaMigrations.h"

// The PostgreSQL back end's header needs libpq's headers on the include path; its one entry point
// is all the store uses.
namespace soci {
extern "C" backend_factory const* factory_postgresql();
}  // namespace soci

namespace nimbrel::store {

namespace {

std::size_t poolSize(const SociDatabase::Options& options) {
    return options.connections == 0 ? 1 : options.connections;
}

/// SOCI's SQLite back end reads a connect text with a '=' in it as key=value settings, and any
/// other text as the file name.
std::string sqliteConnectText(const std::filesystem::path& path, const std::string& shown) {
    const std::string text = path.string();
    if (text.find('=') == std::string::npos) return text;
    if (text.find('"') != std::string::npos)
        throw StoreError(
            StoreErrorKind::BadUrl,
            "bad database URL: a file name with both '=' and '\"' in it cannot be opened: " + shown);
    return "db=\"" + text + "\"";
}

/// The file with no access for others before SQLite makes it: it keeps password and token hashes.
/// SQLite gives its journal files the same permissions.
void createPrivateFile(const std::filesystem::path& path, const std::string& shown) {
    std::error_code error;
    const auto folder = path.parent_path();
    if (!std::filesystem::is_directory(folder, error))
        throw StoreError(StoreErrorKind::Open, "cannot open the database " + shown + ": the folder " +
                                                   folder.string() + " does not exist");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int problem = errno;
        if (problem == EISDIR || problem == EACCES || problem == EROFS || problem == ELOOP ||
            problem == ENOENT)
            throw StoreError(StoreErrorKind::Open,
                             "cannot open the database " + shown + ": " + std::strerror(problem));
        return;  // leave the rest to SQLite's own message
    }
    ::close(fd);
}

void prepareConnection(soci::session& sql, Backend backend, const SociDatabase::Options& options) {
    if (backend == Backend::Sqlite) {
        // A setting of ours, not outside input: PRAGMA takes no bound values.
        sql << "PRAGMA busy_timeout = " + std::to_string(options.busyTimeout.count());
        sql << "PRAGMA foreign_keys = ON";
    } else {
        sql << "SET client_min_messages = warning";
    }
}

}  // namespace

SociDatabase::SociDatabase(const DatabaseUrl& url, const Options& options)
    : backend_(url.backend()), options_(options), pool_(poolSize(options)) {
    try {
        std::string connect;
        if (backend_ == Backend::Sqlite) {
            connect = sqliteConnectText(url.sqlitePath(), url.shown());
            createPrivateFile(url.sqlitePath(), url.shown());
        } else {
            connect = url.postgresSettings();
        }
        for (std::size_t i = 0; i < poolSize(options); ++i) {
            soci::session& sql = pool_.at(i);
            if (backend_ == Backend::Sqlite) {
                sql.open(*soci::factory_sqlite3(), connect);
            } else {
                sql.open(*soci::factory_postgresql(), connect);
            }
            prepareConnection(sql, backend_, options);
            if (i == 0 && backend_ == Backend::Sqlite) {
                // Readers and the writer no longer block each other; the mode stays with the file.
                std::string mode;
                sql << "PRAGMA journal_mode = WAL", soci::into(mode);
                if (mode != "wal")
                    throw StoreError(StoreErrorKind::Open, "cannot open the database " + url.shown() +
                                                               ": it cannot use a write-ahead log (" + mode +
                                                               ")");
            }
        }
    } catch (const soci::soci_error& error) {
        throw StoreError(StoreErrorKind::Open,
                         "cannot open the database " + url.shown() + ": " + error.get_error_message());
    }
    onSession([&](soci::session& sql) { SchemaMigrations::migrate(sql, backend_); });
}

int SociDatabase::schemaVersion() const {
    return read([](soci::session& sql) { return SchemaMigrations::currentVersion(sql); });
}

void SociDatabase::begin(soci::session& sql) const {
    // IMMEDIATE: the write lock at the start, so a transaction that reads and then writes waits for
    // another writer (busy timeout) instead of failing when it comes to write.
    sql << (backend_ == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}

void SociDatabase::reconnectIfLost(soci::session& sql) const noexcept {
    try {
        if (sql.is_connected()) return;
        sql.reconnect();
        prepareConnection(sql, backend_, options_);
    } catch (...) {
        // Still unreachable: the next call tries again.
    }
}

void SociDatabase::rollback(soci::session& sql) noexcept {
    try {
        sql << "ROLLBACK";
    } catch (...) {
        // The connection is gone: so is its transaction.
    }
}

}  // namespace nimbrel::store
