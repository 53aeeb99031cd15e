#pragma once
// The store's schema, version by version. A database records its version in schema_version;
// opening it applies the missing migrations in order, in one transaction, and refuses a database
// that a newer program has migrated further than this one knows.

#include <soci/soci.h>

#include <string>

#include "service/store/DatabaseUrl.h"

namespace nimbrel::store {

class SchemaMigrations {
  public:
    /// The version this program writes.
    static int latestVersion();
    /// Brings the database to latestVersion(). Throws StoreError SchemaTooNew for a newer one; on
    /// any error the database is left as it was.
    static void migrate(soci::session& sql, Backend backend);
    /// The database's version; 0 for an empty one.
    static int currentVersion(soci::session& sql);
    /// A migration's text for the backend: {id} is the auto-numbered key column, {key} a text
    /// column that sorts by its bytes.
    static std::string forBackend(const std::string& text, Backend backend);
};

}  // namespace nimbrel::store
