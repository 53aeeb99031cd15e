// The schema on both back ends: an empty database gets every table, a second opening changes
// nothing, and a database a newer program migrated is refused without being touched.

#include <gtest/gtest.h>

#include "service/store/SchemaMigrations.h"
#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreSchemaTest = test::StoreBackendTest;

long long countRows(soci::session& sql, const std::string& table) {
    long long rows = -1;
    sql << "SELECT COUNT(*) FROM " + table, soci::into(rows);
    return rows;
}

TEST_P(StoreSchemaTest, EmptyDatabaseGetsEveryTableAtTheLatestVersion) {
    EXPECT_EQ(store().schemaVersion(), SchemaMigrations::latestVersion());
    store().devices().writeRound(
        {"hq", 100, {{"00:11:22:33:44:55", "M1", "1.0", "198.18.0.1", "255.255.0.0", "a"}}, {}});
    {
        auto sql = rawSession();
        for (const char* table : {"sites", "devices", "device_changes", "jobs", "job_rows", "schedules",
                                  "users", "api_tokens", "browser_sessions", "audit"})
            EXPECT_GE(countRows(*sql, table), 0) << table;
        EXPECT_EQ(countRows(*sql, "schema_version"), SchemaMigrations::latestVersion());
    }

    // Opening again migrates nothing and keeps what is there.
    reopen();
    EXPECT_EQ(store().schemaVersion(), SchemaMigrations::latestVersion());
    EXPECT_TRUE(store().devices().findDevice("hq", "00:11:22:33:44:55").has_value());
    auto sql = rawSession();
    EXPECT_EQ(countRows(*sql, "schema_version"), SchemaMigrations::latestVersion());
}

TEST_P(StoreSchemaTest, NewerSchemaIsRefusedAndLeftAlone) {
    const int newer = SchemaMigrations::latestVersion() + 1;
    store().audit().recordAudit(test::auditEvent(5, "alice", "user.add", "bob"));
    storePointer().reset();
    rawSession()->once
        << "INSERT INTO schema_version (version, applied_at, description) VALUES (:v, 0, 'later')",
        soci::use(newer);

    try {
        ServiceStore::open(url());
        FAIL() << "a newer schema was opened";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreErrorKind::SchemaTooNew);
        const std::string text = error.what();
        EXPECT_NE(text.find("version " + std::to_string(newer)), std::string::npos) << text;
        EXPECT_NE(text.find("newer than this program"), std::string::npos) << text;
    }
    auto sql = rawSession();
    int version = 0;
    *sql << "SELECT MAX(version) FROM schema_version", soci::into(version);
    EXPECT_EQ(version, newer);
    EXPECT_EQ(countRows(*sql, "audit"), 1);
}

NIMBREL_STORE_BACKENDS(StoreSchemaTest);

}  // namespace
}  // namespace nimbrel::store
