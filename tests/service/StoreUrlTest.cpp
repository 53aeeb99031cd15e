// Where the store lives: database URLs and file paths read and checked before any connection, the
// errors they give, and a password never shown.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/store/DatabaseUrl.h"
#include "service/store/ServiceStore.h"
#include "service/store/SortKeys.h"
#include "support/TempDir.h"

namespace nimbrel::store {
namespace {

TEST(StoreUrlTest, GoodUrlsGiveTheirBackendAndSettings) {
    const struct {
        std::string text;
        Backend backend;
        std::string settings;  // PostgreSQL: libpq's; SQLite: the path
        std::string shown;
    } cases[] = {
        {"/var/lib/nimbrel/inventory.db", Backend::Sqlite, "/var/lib/nimbrel/inventory.db",
         "/var/lib/nimbrel/inventory.db"},
        {"sqlite:///var/lib/nimbrel/x.db", Backend::Sqlite, "/var/lib/nimbrel/x.db", "/var/lib/nimbrel/x.db"},
        {"sqlite:/srv/../srv/x.db", Backend::Sqlite, "/srv/x.db", "/srv/x.db"},
        {"/tmp/with space=odd.db", Backend::Sqlite, "/tmp/with space=odd.db", "/tmp/with space=odd.db"},
        {"postgresql://nimbrel@db.example/inventory", Backend::Postgresql,
         "host=db.example user=nimbrel dbname=inventory", "postgresql://nimbrel@db.example/inventory"},
        {"postgres://u:s3cr%21t@198.18.0.5:6432/inv?sslmode=verify-full&connect_timeout=5",
         Backend::Postgresql,
         "host=198.18.0.5 port=6432 user=u password=s3cr!t dbname=inv sslmode=verify-full connect_timeout=5",
         "postgres://u:***@198.18.0.5:6432/inv?sslmode=verify-full&connect_timeout=5"},
        {"postgresql://nimbrel@%2Frun%2Fpostgresql/inventory", Backend::Postgresql,
         "host=/run/postgresql user=nimbrel dbname=inventory",
         "postgresql://nimbrel@%2Frun%2Fpostgresql/inventory"},
        {"postgresql:///inventory?host=/run/postgresql&password=pw", Backend::Postgresql,
         "dbname=inventory host=/run/postgresql password=pw",
         "postgresql:///inventory?host=/run/postgresql&password=***"},
        {"postgresql://[::1]:5433,db2/inv", Backend::Postgresql, "host=::1,db2 port=5433,5432 dbname=inv",
         "postgresql://[::1]:5433,db2/inv"},
        {"postgresql://", Backend::Postgresql, "", "postgresql:///"},
    };
    for (const auto& c : cases) {
        const DatabaseUrl url = DatabaseUrl::parse(c.text);
        EXPECT_EQ(url.backend(), c.backend) << c.text;
        if (c.backend == Backend::Sqlite) {
            EXPECT_EQ(url.sqlitePath(), c.settings) << c.text;
        } else {
            EXPECT_EQ(url.postgresSettings(), c.settings) << c.text;
            EXPECT_EQ(url.postgresUrl(), c.text);
        }
        EXPECT_EQ(url.shown(), c.shown) << c.text;
    }
    // A relative path is taken from the current folder.
    EXPECT_EQ(DatabaseUrl::parse("inventory.db").sqlitePath(),
              std::filesystem::current_path() / "inventory.db");
}

TEST(StoreUrlTest, BadUrlsAreRefusedWithWhatIsWrong) {
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"", "no database given"},
        {"mysql://db/inventory", "\"mysql\" is not supported"},
        {"postgresql://u@db:99999/inv", "port \"99999\""},
        {"postgresql://u@db:/inv", "port \"\""},
        {"postgresql://u@db/inv#frag", "fragment"},
        {"postgresql://u@db host/inv", "host \"db host\""},
        {"postgresql://u@db/inv?sslmode", "\"sslmode\" is not key=value"},
        {"postgresql://u@db/inv?SSLMODE=require", "\"SSLMODE\" is not a connection setting"},
        {"postgresql://u@db/inv?application_name=a%20b", "cannot hold spaces"},
        {"postgresql://u:hunter%202@db/inv", "password file"},
        {"postgresql://u:hunter/2@db/inv", "needs percent-encoding (%2F, %3F)"},
        {"postgresql://u:hunter?2@db/inv", "needs percent-encoding (%2F, %3F)"},
        {"postgresql://:pw@db/inv", "user name before '@' is empty"},
        {"postgresql://u@[::1/inv", "closing ']'"},
        {"postgresql://u@db,/inv", "empty host"},
        {"postgresql://u@db/in%zzv", "database name needs percent-encoding"},
        {"/tmp/new\nline.db", "control character"},
        {"/tmp/", "names a folder"},
    };
    for (const auto& c : cases) {
        try {
            DatabaseUrl::parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreErrorKind::BadUrl) << c.text;
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << c.text << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).find("hunter"), std::string::npos) << error.what();
        }
    }
}

TEST(StoreUrlTest, OpenFailuresSayWhereAndNeverThePassword) {
    test::TempDir folder;
    try {
        ServiceStore::open((folder.path() / "missing" / "inventory.db").string());
        ADD_FAILURE() << "opened a file in a folder that does not exist";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreErrorKind::Open);
        EXPECT_NE(std::string(error.what()).find("does not exist"), std::string::npos) << error.what();
    }
    // No server listens in this folder.
    std::string host;
    for (char c : folder.path().string()) host += c == '/' ? std::string("%2F") : std::string(1, c);
    try {
        ServiceStore::open("postgresql://nimbrel:topsecret@" + host + "/inventory?connect_timeout=2");
        ADD_FAILURE() << "opened a database with no server";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreErrorKind::Open);
        EXPECT_NE(std::string(error.what()).find("nimbrel:***@"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("topsecret"), std::string::npos) << error.what();
    }
}

TEST(StoreUrlTest, SqliteFileIsPrivateAndWriteAheadLogged) {
    test::TempDir folder;
    // SOCI reads a connect text with '=' as settings: such a name must still be the file's.
    const auto path = folder.path() / "inventory with space=odd.db";
    {
        auto store = ServiceStore::open(path.string());
        EXPECT_EQ(store->backend(), Backend::Sqlite);
        store->audit().recordAudit({{}, "alice", "user.add", "bob", ""});
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "inventory with space=odd.db-wal"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}),
              1);  // the log merged on close
    EXPECT_EQ(ServiceStore::open(path.string())->audit().auditTrail({}).size(), 1u);
}

TEST(StoreUrlTest, SortKeysOrderAsTheListDoes) {
    EXPECT_EQ(ipv4Key("198.18.0.1"), std::optional<std::int64_t>(0xC6120001));
    EXPECT_EQ(ipv4Key("255.255.255.255"), std::optional<std::int64_t>(0xFFFFFFFF));
    for (const char* bad :
         {"", "198.18.0", "198.18.0.256", "198.18..1", "198.18.0.1.", "a.b.c.d", "1.2.3.4 "})
        EXPECT_FALSE(ipv4Key(bad).has_value()) << bad;
    EXPECT_LT(naturalKey("1.9"), naturalKey("1.10"));
    EXPECT_LT(naturalKey("v2"), naturalKey("V10"));
    EXPECT_EQ(naturalKey("1.010"), naturalKey("1.10"));
    EXPECT_LT(naturalKey("1.2"), naturalKey("1.2b"));
    EXPECT_EQ(containsPattern("50%_a\\B"), "%50\\%\\_a\\\\b%");
}

}  // namespace
}  // namespace nimbrel::store
