#pragma once
// Where the store lives: an SQLite file (a path, or `sqlite:PATH`) or a PostgreSQL server
// (`postgresql://user[:password]@host[:port]/database[?key=value&...]`, the host a name, an
// address, `[v6]`, or a percent-encoded socket folder such as `%2Frun%2Fpostgresql`; or
// `postgresql:///database?host=/run/postgresql`). The URL is checked and read here, so that a
// mistake is named before any connection, and handed on as libpq's keyword=value settings (SOCI
// 4.0 reads its connect text as such settings and passes no value with a space or a quote: such a
// value is refused here; a password like that belongs in a password file).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel::store {

enum class Backend : std::uint8_t { Sqlite, Postgresql };

class DatabaseUrl {
  public:
    /// Throws StoreError(BadUrl) naming what is wrong. A relative SQLite path is taken from the
    /// current folder and made absolute.
    static DatabaseUrl parse(std::string_view text);
    /// The SQLite file in a folder (the service's data folder by default).
    static DatabaseUrl sqliteFile(const std::filesystem::path& path);

    Backend backend() const { return backend_; }
    /// SQLite: the absolute file path.
    const std::filesystem::path& sqlitePath() const { return path_; }
    /// PostgreSQL: the URL as given.
    const std::string& postgresUrl() const { return url_; }
    /// PostgreSQL: the URL's settings as libpq's keyword=value text ("host=/run/postgresql
    /// dbname=inventory sslmode=require").
    const std::string& postgresSettings() const { return settings_; }
    /// For messages and logs: the path, or the URL with its password replaced by "***".
    const std::string& shown() const { return shown_; }

  private:
    Backend backend_ = Backend::Sqlite;
    std::filesystem::path path_;
    std::string url_;
    std::string settings_;
    std::string shown_;
};

}  // namespace nimbrel::store
