// Every file the program keeps (key.dat, custom.dat, CLIST, the settings file, exports) is written
// through replaceFileWhole: whatever kills the writer, the file on disk is the old one or the new
// one, never a mixture or a stub.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/FileReplace.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(FileReplace, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    test::TempDir dir;
    const auto target = dir.path() / "custom.dat";
    // Large enough that many kills land in the middle of a write.
    const std::string first(512 * 1024, 'a');
    const std::string second(384 * 1024, 'b');
    ASSERT_TRUE(replaceFileWhole(target, first));

    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> pause(0, 3000);  // microseconds
    for (int round = 0; round < 60; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int i = 0;; ++i) replaceFileWhole(target, i % 2 == 0 ? second : first);
        }
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        const std::string found = readAll(target);
        ASSERT_TRUE(found == first || found == second)
            << "round " << round << ": a file of " << found.size() << " bytes";
    }
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace nimbrel
