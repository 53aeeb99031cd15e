/*
 * Builds a temporary-folder object under a TMPDIR of the test's own and follows it from creation,
 * through the files it hands out, to the clean-up when it is destroyed, then tries a TMPDIR that
 * does not exist.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "platform/PrivateTempFolder.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempFolder, OwnerOnlyFolderOfFreshFilesThatGoesWithTheObject) {
    test::TempDir base;
    ::setenv("TMPDIR", base.path().c_str(), 1);
    fs::path made;
    {
        // The folder is placed while TMPDIR points into base; the variable is removed right after,
        // so later code in the process does not pick it up.
        PrivateTempFolder folder("nimbrel-module");
        ::unsetenv("TMPDIR");
        ASSERT_TRUE(folder.valid()) << folder.error();
        made = folder.path();
        EXPECT_EQ(made.parent_path(), base.path());
        EXPECT_TRUE(made.filename().string().starts_with("nimbrel-module."));
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        std::set<fs::path> files;
        for (int i = 0; i < 3; ++i) {
            const auto file = folder.makeFile("config");
            ASSERT_TRUE(file.has_value()) << folder.error();
            EXPECT_EQ(file->parent_path(), made);
            EXPECT_TRUE(fs::is_regular_file(*file));
            EXPECT_EQ(fs::file_size(*file), 0u);
            files.insert(*file);
        }
        EXPECT_EQ(files.size(), 3u);  // never the same name twice
    }
    // Leaving the inner block destroyed the folder object, which is why its path was copied to
    // made. An empty base shows that the three files went too.
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(PrivateTempFolder, AMissingTemporaryFolderIsReportedNotUsed) {
    test::TempDir base;
    ::setenv("TMPDIR", (base.path() / "gone").c_str(), 1);
    PrivateTempFolder folder("nimbrel-module");
    ::unsetenv("TMPDIR");
    EXPECT_FALSE(folder.valid());
    EXPECT_FALSE(folder.error().empty());
    EXPECT_FALSE(folder.makeFile("config").has_value());
}

}  // namespace
}  // namespace nimbrel
