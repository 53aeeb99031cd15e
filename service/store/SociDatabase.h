#pragma once
// The database under the store's repositories: a pool of SOCI sessions on one SQLite file or one
// PostgreSQL database, opened and migrated to the program's schema on construction. Work runs in
// `read` (one statement or several, no transaction) or `write` (one transaction, all or nothing);
// SOCI's errors come out as StoreError. The pool is safe to share between threads; a session is
// one thread's while it runs.

#include <soci/soci.h>

#include <chrono>
#include <cstddef>
#include <type_traits>

#include "service/store/DatabaseUrl.h"
#include "service/store/StoreError.h"

namespace nimbrel::store {

class SociDatabase {
  public:
    struct Options {
        std::size_t connections = 4;
        // SQLite: how long a statement waits for another connection's write to end.
        std::chrono::milliseconds busyTimeout{5000};
    };

    /// Throws StoreError: Open when the database cannot be reached, SchemaTooNew when a newer
    /// program wrote it.
    SociDatabase(const DatabaseUrl& url, const Options& options);
    SociDatabase(const SociDatabase&) = delete;
    SociDatabase& operator=(const SociDatabase&) = delete;

    Backend backend() const { return backend_; }
    int schemaVersion() const;

    template <typename Work>
    decltype(auto) read(Work&& work) const {
        return onSession([&](soci::session& sql) -> decltype(auto) { return work(sql); });
    }

    /// Several reads that see one state of the database (a count and its page).
    template <typename Work>
    decltype(auto) snapshot(Work&& work) const {
        return onSession([&](soci::session& sql) -> decltype(auto) {
            sql << (backend_ == Backend::Sqlite ? "BEGIN"
                                                : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            try {
                auto result = work(sql);
                sql << "COMMIT";
                return result;
            } catch (...) {
                rollback(sql);
                throw;
            }
        });
    }

    template <typename Work>
    decltype(auto) write(Work&& work) {
        return onSession([&](soci::session& sql) -> decltype(auto) {
            begin(sql);
            try {
                if constexpr (std::is_void_v<decltype(work(sql))>) {
                    work(sql);
                    sql << "COMMIT";
                } else {
                    auto result = work(sql);
                    sql << "COMMIT";
                    return result;
                }
            } catch (...) {
                rollback(sql);
                throw;
            }
        });
    }

  private:
    /// `work` on a session of the pool; SOCI's errors as StoreError. A connection the server
    /// dropped (a restart, a network cut) is opened again for the next call; the failed call is
    /// not repeated, since a write may have been committed.
    template <typename Work>
    decltype(auto) onSession(Work&& work) const {
        soci::session sql(pool_);
        try {
            return work(sql);
        } catch (const soci::soci_error& error) {
            reconnectIfLost(sql);
            // Not what(): SOCI adds the statement's bound values to it.
            throw StoreError(StoreErrorKind::Database, error.get_error_message());
        }
    }
    void begin(soci::session& sql) const;
    static void rollback(soci::session& sql) noexcept;
    void reconnectIfLost(soci::session& sql) const noexcept;

    Backend backend_;
    Options options_;
    mutable soci::connection_pool pool_;
};

}  // namespace nimbrel::store
