/*
 * Holds the schema as a list of numbered migrations and brings a database up to the newest one.
 * The statements are written once with placeholders, which forBackend fills in for SQLite or
 * PostgreSQL just before each runs. migrate takes a lock, reads the recorded version, applies what
 * is newer and records each step, all in one transaction. SQLite and PostgreSQL both roll back
 * table creation, so a failure halfway leaves none of the steps behind.
 */
#include "service/store/SchemaMigrations.h"

#include <ctime>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

namespace {

// One step of the schema. The version decides whether it runs, and the description is stored
// beside it in schema_version.
struct Migration {
    int version;
    const char* description;
    // Run one by one in this order, so a table must come before those that reference it: sites
    // before devices, schedules before jobs.
    std::vector<const char*> statements;
};

// Applied in order; a released migration never changes, a new one goes at the end.
const std::vector<Migration>& migrations() {
    // Built once, on the first call. The CHECK lists repeat the texts of the enum tables, so the
    // two must agree. A schedule has either an interval or a cron text: with both or neither set,
    // the two IS NULL tests are equal and the row is refused. The three window columns are all set
    // or all null, and window_days starts at 1 because 0 would mean no day at all. Deleting a job
    // is declared to take its rows along, while deleting a schedule only clears schedule_id in its
    // jobs.
    static const std::vector<Migration> list = {
        {1,
         "inventory, jobs, schedules, accounts, audit",
         {
             "CREATE TABLE sites (id {id}, name TEXT NOT NULL UNIQUE, created_at BIGINT NOT NULL)",
             "CREATE TABLE devices ("
             " id {id},"
             " site_id BIGINT NOT NULL REFERENCES sites (id),"
             " mac {key} NOT NULL,"
             " model TEXT NOT NULL DEFAULT '',"
             " firmware TEXT NOT NULL DEFAULT '',"
             " address TEXT NOT NULL DEFAULT '',"
             " mask TEXT NOT NULL DEFAULT '',"
             " name TEXT NOT NULL DEFAULT '',"
             " values_json TEXT NOT NULL DEFAULT '{}',"
             " first_seen BIGINT NOT NULL,"
             " last_seen BIGINT NOT NULL,"
             " state {key} NOT NULL CHECK (state IN ('present', 'vanished', 'expired')),"
             // What the list sorts and filters by, kept with the values they come from.
             " address_key BIGINT,"
             " mask_key BIGINT,"
             " model_key {key} NOT NULL DEFAULT '',"
             " firmware_key {key} NOT NULL DEFAULT '',"
             " name_key {key} NOT NULL DEFAULT '',"
             " search_text TEXT NOT NULL DEFAULT '',"
             " UNIQUE (site_id, mac))",
             "CREATE INDEX devices_last_seen ON devices (site_id, last_seen)",
             "CREATE TABLE device_changes ("
             " id {id},"
             " device_id BIGINT NOT NULL REFERENCES devices (id) ON DELETE CASCADE,"
             " at BIGINT NOT NULL,"
             " kind TEXT NOT NULL"
             " CHECK (kind IN ('appeared', 'vanished', 'changed', 'duplicate', 'expired')),"
             " field TEXT NOT NULL DEFAULT '',"
             " old_value TEXT NOT NULL DEFAULT '',"
             " new_value TEXT NOT NULL DEFAULT '',"
             " reason TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX device_changes_device ON device_changes (device_id, id)",
             "CREATE INDEX device_changes_at ON device_changes (at)",
             "CREATE TABLE schedules ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " kind TEXT NOT NULL CHECK (kind IN ('backup', 'rollout')),"
             " interval_seconds BIGINT CHECK (interval_seconds > 0),"
             " cron TEXT,"
             " window_start INTEGER CHECK (window_start BETWEEN 0 AND 1439),"
             " window_end INTEGER CHECK (window_end BETWEEN 0 AND 1439),"
             " window_days INTEGER CHECK (window_days BETWEEN 1 AND 127),"
             " options_json TEXT NOT NULL DEFAULT '{}',"
             " next_run BIGINT,"
             " state TEXT NOT NULL CHECK (state IN ('active', 'paused', 'disabled')),"
             " created_by TEXT NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " CHECK ((interval_seconds IS NULL) <> (cron IS NULL)),"
             " CHECK ((window_start IS NULL) = (window_end IS NULL)"
             " AND (window_start IS NULL) = (window_days IS NULL)))",
             "CREATE TABLE jobs ("
             " id {id},"
             " kind TEXT NOT NULL,"
             " params_json TEXT NOT NULL DEFAULT '{}',"
             " state TEXT NOT NULL CHECK (state IN ('queued', 'running', 'paused', 'succeeded', 'failed',"
             " 'cancelled', 'interrupted')),"
             " requested_by TEXT NOT NULL,"
             " schedule_id BIGINT REFERENCES schedules (id) ON DELETE SET NULL,"
             " created_at BIGINT NOT NULL,"
             " started_at BIGINT,"
             " finished_at BIGINT,"
             " detail TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX jobs_state ON jobs (state)",
             "CREATE TABLE job_rows ("
             " job_id BIGINT NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,"
             " position INTEGER NOT NULL,"
             " mac TEXT NOT NULL,"
             " status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'succeeded', 'failed', 'skipped',"
             " 'cancelled', 'interrupted')),"
             " attempts INTEGER NOT NULL DEFAULT 0,"
             " detail TEXT NOT NULL DEFAULT '',"
             " updated_at BIGINT NOT NULL,"
             " PRIMARY KEY (job_id, mac),"
             " UNIQUE (job_id, position))",
             "CREATE INDEX job_rows_status ON job_rows (status)",
             "CREATE TABLE users ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " role TEXT NOT NULL CHECK (role IN ('viewer', 'operator', 'admin')),"
             " password_hash TEXT NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " disabled INTEGER NOT NULL DEFAULT 0)",
             "CREATE TABLE api_tokens ("
             " id TEXT PRIMARY KEY,"
             " name TEXT NOT NULL,"
             " role TEXT NOT NULL CHECK (role IN ('viewer', 'operator', 'admin')),"
             " token_hash TEXT NOT NULL,"
             " created_by TEXT NOT NULL DEFAULT '',"
             " created_at BIGINT NOT NULL,"
             " last_used BIGINT,"
             " revoked_at BIGINT)",
             "CREATE TABLE browser_sessions ("
             " id TEXT PRIMARY KEY,"
             " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
             " secret_hash TEXT NOT NULL,"
             " peer TEXT NOT NULL DEFAULT '',"
             " created_at BIGINT NOT NULL,"
             " last_seen BIGINT NOT NULL)",
             "CREATE INDEX browser_sessions_user ON browser_sessions (user_id)",
             "CREATE TABLE audit ("
             " id {id},"
             " at BIGINT NOT NULL,"
             " user_name TEXT NOT NULL,"
             " action TEXT NOT NULL,"
             " target TEXT NOT NULL DEFAULT '',"
             " detail TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX audit_at ON audit (at)",
         }},
    };
    return list;
}

// Replaces in place and searches on after the inserted text, so a replacement that contained the
// placeholder would not be expanded again. `from` must not be empty, as an empty text is found at
// every position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Reads the last entry, so the list must not be empty and its versions must rise.
int SchemaMigrations::latestVersion() {
    return migrations().back().version;
}

// For example "mac {key} NOT NULL" becomes "mac TEXT NOT NULL" for SQLite and "mac TEXT COLLATE
// "C" NOT NULL" for PostgreSQL. Neither replacement contains the other placeholder, so their order
// does not matter.
std::string SchemaMigrations::forBackend(const std::string& text, Backend backend) {
    std::string out = text;
    if (backend == Backend::Sqlite) {
        // AUTOINCREMENT: an id is never handed out twice, even after the newest row is deleted.
        replaceAll(out, "{id}", "INTEGER PRIMARY KEY AUTOINCREMENT");
        replaceAll(out, "{key}", "TEXT");  // SQLite compares text by its bytes unless told otherwise
    } else {
        // BY DEFAULT still lets an insert give its own id, which ALWAYS would refuse.
        replaceAll(out, "{id}", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        replaceAll(out, "{key}", "TEXT COLLATE \"C\"");  // not the database's language order
    }
    return out;
}

// Needs the schema_version table to exist; migrate creates it first.
int SchemaMigrations::currentVersion(soci::session& sql) {
    int version = 0;
    // MAX over an empty table still returns one row, holding NULL. The indicator catches that, and
    // the version is then 0; without it SOCI would throw on the null.
    soci::indicator indicator = soci::i_null;
    sql << "SELECT MAX(version) FROM schema_version", soci::into(version, indicator);
    return indicator == soci::i_ok ? version : 0;
}

void SchemaMigrations::migrate(soci::session& sql, Backend backend) {
    // Runs before the transaction, so that the lock and the version query below find the table
    // even in a new database.
    sql << "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY,"
           " applied_at BIGINT NOT NULL, description TEXT NOT NULL)";
    // One program migrates at a time: SQLite takes the write lock at once, PostgreSQL locks the
    // version table until the end of the transaction.
    if (backend == Backend::Sqlite) {
        // A plain BEGIN would take the write lock only at the first write, after the version had
        // been read.
        sql << "BEGIN IMMEDIATE";
    } else {
        sql << "BEGIN";
    }
    try {
        // EXCLUSIVE mode keeps out other writers and other migrating programs, but plain reads of
        // the table go on.
        if (backend == Backend::Postgresql) sql << "LOCK TABLE schema_version IN EXCLUSIVE MODE";
        // Read only once the lock is held. A second program that waited here sees the versions the
        // first one committed and skips them.
        const int current = currentVersion(sql);
        // Thrown inside the try, so the transaction is rolled back and its lock released before
        // the caller sees the error.
        if (current > latestVersion())
            throw StoreError(StoreErrorKind::SchemaTooNew,
                             "the database's schema is version " + std::to_string(current) +
                                 ", newer than this program's (version " + std::to_string(latestVersion()) +
                                 "): use a newer program, or another database");
        const long long now = static_cast<long long>(std::time(nullptr));
        for (const Migration& migration : migrations()) {
            // With current 0, version 1 runs; with current 1 it is skipped, and only later ones
            // would run.
            if (migration.version <= current) continue;
            for (const char* statement : migration.statements) sql << forBackend(statement, backend);
            // soci::use binds to variables by reference, so these locals must live until the
            // insert has run.
            const int version = migration.version;
            const std::string description = migration.description;
            // Written in the same transaction as the statements, so a recorded version means that
            // its tables are there.
            sql << "INSERT INTO schema_version (version, applied_at, description) VALUES (:v, :t, :d)",
                soci::use(version), soci::use(now), soci::use(description);
        }
        sql << "COMMIT";
    } catch (...) {
        // The rollback may fail as well, for instance on a lost connection. That second error is
        // swallowed so that the first, which tells the cause, reaches the caller.
        try {
            sql << "ROLLBACK";
        } catch (...) {
        }
        throw;
    }
}

}  // namespace nimbrel::store
