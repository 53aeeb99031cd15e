#pragma once
// The store's tests run each case on both back ends: an SQLite file in a temporary folder, and a
// fresh database on a PostgreSQL server the test program starts for itself (once, on first use).
// Without PostgreSQL's programs the PostgreSQL cases skip, or fail when CI is set.

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "service/store/ServiceStore.h"
#include "support/PostgresServer.h"
#include "support/TempDir.h"

// As in the store: the PostgreSQL back end's header needs libpq's on the include path.
namespace soci {
extern "C" backend_factory const* factory_postgresql();
}  // namespace soci

namespace nimbrel::test {

enum class StoreBackend { Sqlite, Postgresql };

/// An audit entry at a whole second.
inline service::AuditEvent auditEvent(long long seconds, std::string actor, std::string action,
                                      std::string target, std::string detail = {}) {
    return {service::WallClock::TimePoint(std::chrono::seconds(seconds)), std::move(actor), std::move(action),
            std::move(target), std::move(detail)};
}

inline void PrintTo(StoreBackend backend, std::ostream* out) {
    *out << (backend == StoreBackend::Sqlite ? "SQLite" : "PostgreSQL");
}

inline std::string storeBackendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param == StoreBackend::Sqlite ? "Sqlite" : "Postgresql";
}

/// The test program's one server, started on first use. Null with `problem` set when there is
/// none; `missing` says whether PostgreSQL (or the right to run it) is absent, rather than broken.
inline PostgresServer* sharedPostgres(std::string& problem, bool& missing) {
    static std::string failure;
    static bool absent = false;
    static const std::unique_ptr<PostgresServer> server = []() -> std::unique_ptr<PostgresServer> {
        const auto binaries = PostgresServer::findBinaries();
        if (!binaries) {
            absent = true;
            failure = "PostgreSQL's programs (initdb, pg_ctl, postgres, psql) are not installed";
            return nullptr;
        }
        if (::geteuid() != 0) {
            absent = true;
            failure = "starting a PostgreSQL server as its `postgres` account needs root";
            return nullptr;
        }
        try {
            return std::make_unique<PostgresServer>(*binaries);
        } catch (const std::exception& error) {
            failure = error.what();
            return nullptr;
        }
    }();
    problem = failure;
    missing = absent;
    return server.get();
}

class StoreBackendTest : public ::testing::TestWithParam<StoreBackend> {
  protected:
    void SetUp() override {
        if (GetParam() == StoreBackend::Sqlite) {
            url_ = (folder_.path() / "inventory.db").string();
        } else {
            std::string problem;
            bool missing = false;
            PostgresServer* server = sharedPostgres(problem, missing);
            if (server == nullptr) {
                if (!missing || std::getenv("CI") != nullptr)
                    FAIL() << "no PostgreSQL server for the store's tests: " << problem;
                GTEST_SKIP() << "PostgreSQL case skipped (set CI to make this a failure): " << problem;
            }
            url_ = server->url(server->createDatabase());
            postgres_ = server;
        }
        store_ = store::ServiceStore::open(url_);
    }

    /// The store closed and opened again on the same database, as after a restart.
    void reopen() {
        store_.reset();
        store_ = store::ServiceStore::open(url_);
    }

    /// A connection of the test's own, beside the store's, to look at or change the database.
    std::unique_ptr<soci::session> rawSession() const {
        const auto parsed = store::DatabaseUrl::parse(url_);
        if (parsed.backend() == store::Backend::Sqlite)
            return std::make_unique<soci::session>(*soci::factory_sqlite3(), parsed.sqlitePath().string());
        return std::make_unique<soci::session>(*soci::factory_postgresql(), parsed.postgresSettings());
    }

    const std::string& url() const { return url_; }
    /// The PostgreSQL cases' server.
    PostgresServer* postgres() const { return postgres_; }
    store::ServiceStore& store() { return *store_; }
    std::unique_ptr<store::ServiceStore>& storePointer() { return store_; }

  private:
    TempDir folder_;
    std::string url_;
    PostgresServer* postgres_ = nullptr;
    std::unique_ptr<store::ServiceStore> store_;
};

#define NIMBREL_STORE_BACKENDS(Suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Backends, Suite,                                                                                     \
        ::testing::Values(::nimbrel::test::StoreBackend::Sqlite, ::nimbrel::test::StoreBackend::Postgresql), \
        ::nimbrel::test::storeBackendName)

}  // namespace nimbrel::test
