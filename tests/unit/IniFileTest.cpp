/*
 * Covers the INI store in memory and on disk: set, get and parse work on the held sections,
 * serialize turns them into text, and save and load move that text to and from a file. Section and
 * key names match without regard to case, while the first spelling and the insertion order are
 * what gets written. The later tests turn to refused input and to saves that fail. They inspect
 * the folder, the file mode and the old content, because a failed save must leave all of these as
 * they were.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives 0,
// which matches none of the modes expected below.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // directory_iterator promises no order, so the names are sorted before they are compared. A
    // temporary file left behind by a save would show up as an extra name.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IniFile, SavesInInsertionOrderAndReadsBack) {
    test::TempDir dir;
    IniFile ini;
    ASSERT_TRUE(ini.set("Login", "user", "admin"));
    ASSERT_TRUE(ini.set("General", "port", "15802"));
    // Only the first '=' separates key from value, and ';' or '#' inside a value starts no
    // comment, so this must come back unchanged.
    ASSERT_TRUE(ini.set("Login", "pass", "a=b;#c"));
    ASSERT_TRUE(ini.set("login", "USER", "root"));  // same entry, first spelling kept
    ASSERT_TRUE(ini.set("Empty", "k", "v"));
    ini.eraseSection("EMPTY");
    ASSERT_TRUE(ini.save(dir.path() / "custom.dat"));
    EXPECT_EQ(readFile(dir.path() / "custom.dat"),
              "[Login]\nuser=root\npass=a=b;#c\n\n[General]\nport=15802\n");

    IniFile back;
    ASSERT_TRUE(back.load(dir.path() / "custom.dat"));
    EXPECT_EQ(back.sections(), (std::vector<std::string>{"Login", "General"}));
    EXPECT_EQ(back.get("LOGIN", "Pass"), "a=b;#c");
    EXPECT_EQ(back.getInt("general", "PORT"), 15802);
    EXPECT_FALSE(back.hasSection("Empty"));

    EXPECT_FALSE(back.load(dir.path() / "missing.dat"));
    // A failed load also clears what the object held before, so the two sections read earlier are
    // gone.
    EXPECT_TRUE(back.sections().empty());
}

TEST(IniFile, ReadsCommentsBlanksAndCrlf) {
    test::TempDir dir;
    // The byte order mark must not hide the comment behind it. The key before the first section
    // belongs nowhere and is dropped, blanks around names and values are trimmed, and of the two
    // "name" lines the first one counts.
    writeFile(dir.path() / "in.ini",
              "\xEF\xBB\xBF; leading comment\r\n"
              "orphan=outside any section\r\n"
              "  [ Main ]  \r\n"
              "  Name  =  Alpha Beta  \r\n"
              "# hash comment\r\n"
              "   ; indented comment=1\r\n"
              "url=http://198.18.0.9/?a=1\r\n"
              "empty=\r\n"
              "no equals sign\r\n"
              "name=second wins not\r\n"
              "\r\n"
              "[Other]\n"
              "last=no newline at end");
    IniFile ini;
    ASSERT_TRUE(ini.load(dir.path() / "in.ini"));

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // An empty value and a missing key differ: "empty" yields an empty string, while a comment, a
    // line without '=' or an unknown section yields nullopt. getString therefore uses its fallback
    // only for the missing key.
    const Case cases[] = {
        {"main", "NAME", "Alpha Beta"},
        {"Main", "url", "http://198.18.0.9/?a=1"},
        {"MAIN", "empty", ""},
        {"Main", "; indented comment", std::nullopt},
        {"Main", "no equals sign", std::nullopt},
        {"Main", "orphan", std::nullopt},
        {"other", "Last", "no newline at end"},
        {"Missing", "name", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.get(c.section, c.key), c.expected) << c.section << '/' << c.key;
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_EQ(ini.getString("Main", "missing", "fallback"), "fallback");
    EXPECT_EQ(ini.getString("Main", "empty", "fallback"), "");
}

TEST(IniFile, ManySectionsKeepOrderAndLookupsThroughEditsAndReload) {
    // Enough sections that erasing in the middle moves many later ones, which would expose a
    // lookup still holding old positions.
    constexpr int kSections = 3000;
    std::string text;
    for (int i = 0; i < kSections; ++i) {
        text +=
            "[ITEM" + std::to_string(i) + "]\nmac=" + std::to_string(i) + "\nIP=a" + std::to_string(i) + "\n";
    }
    text += "[item7]\nMAC=late\nextra=kept\n";  // same section again: first value counts, new key joins
    IniFile ini;
    ini.parse(text);

    std::vector<std::string> expected;
    for (int i = 0; i < kSections; ++i) expected.push_back("ITEM" + std::to_string(i));
    ASSERT_EQ(ini.sections(), expected);
    EXPECT_EQ(ini.get("item7", "mac"), "7");
    EXPECT_EQ(ini.get("ITEM7", "Extra"), "kept");
    EXPECT_EQ(ini.get("Item2999", "ip"), "a2999");

    // Erasing shifts every later section; lookups must still land on the right one.
    ini.eraseSection("item0");
    ini.eraseSection("ITEM1500");
    ini.eraseSection("absent");
    ASSERT_TRUE(ini.set("ITEM1", "ip", "changed"));
    // Setting a key in an erased section creates it anew at the end, with the new spelling and
    // without the old "ip" value.
    ASSERT_TRUE(ini.set("Item1500", "mac", "back"));
    // The higher index goes first. Erasing the front element before it would shift ITEM1500 to
    // 1499, and the wrong name would be removed.
    expected.erase(expected.begin() + 1500);
    expected.erase(expected.begin());
    expected.push_back("Item1500");
    EXPECT_EQ(ini.sections(), expected);
    EXPECT_FALSE(ini.get("ITEM0", "mac"));
    EXPECT_EQ(ini.get("item1", "IP"), "changed");
    EXPECT_EQ(ini.get("ITEM1499", "mac"), "1499");
    EXPECT_EQ(ini.get("ITEM1501", "mac"), "1501");
    EXPECT_EQ(ini.get("item1500", "mac"), "back");
    EXPECT_FALSE(ini.get("item1500", "ip"));

    test::TempDir dir;
    ASSERT_TRUE(ini.save(dir.path() / "big.ini"));
    IniFile back;
    ASSERT_TRUE(back.load(dir.path() / "big.ini"));
    EXPECT_EQ(back.sections(), expected);
    EXPECT_EQ(back.get("ITEM7", "extra"), "kept");
    EXPECT_EQ(back.get("ITEM2999", "mac"), "2999");
}

TEST(IniFile, StrayCarriageReturnsAtTheEdgesAreDroppedSoTheTextSavesAsRead) {
    IniFile ini;
    // Carriage returns at the edge of a section name, key or value count as blanks, so "\rkey\r"
    // becomes "key" and "\r b\r \r" becomes "b". The one inside "x\ry" is data and stays.
    ini.parse("[ Main\r]\r\r\nname=a\r\r\n\rkey\r=\r b\r \r\ninner=x\ry\r\n");
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"Main"});
    EXPECT_EQ(ini.get("main", "name"), "a");
    EXPECT_EQ(ini.get("main", "key"), "b");
    EXPECT_EQ(ini.get("main", "inner"), "x\ry");

    const std::string saved = ini.serialize();
    EXPECT_EQ(saved, "[Main]\nname=a\nkey=b\ninner=x\ry\n");
    IniFile again;
    again.parse(saved);
    // Parsing the saved text and serializing it again must change nothing, otherwise a file would
    // drift with each load and save.
    EXPECT_EQ(again.serialize(), saved);
}

TEST(IniFile, GetIntTakesOnlyAWholeDecimalNumber) {
    struct Case {
        const char* text;
        std::optional<long> expected;
    };
    // The whole text must be a number with at most one sign; leading zeros are allowed and still
    // decimal, so "007" is 7. 9223372036854775807 is the largest 64-bit signed value, and one more
    // gives nullopt, not a clamped result.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+7", 7},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807L},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    IniFile ini;
    for (const auto& c : cases) {
        ASSERT_TRUE(ini.set("S", "k", c.text));
        EXPECT_EQ(ini.getInt("S", "k"), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(ini.getInt("S", "absent"), std::nullopt);
}

TEST(IniFile, RefusesWhatWouldInjectLinesOrSections) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // Each entry would read back as something else if it were written out. With key "a=b" and
    // value "v" the line "a=b=v" would load as key "a" with value "b=v", and a line break in a
    // value would let its remainder become lines or sections of their own.
    const Case cases[] = {
        {"S", "k", "v\n[Evil]\nx=1"},
        {"S", "k", "v\rmore"},
        {"S", "k", std::string("v\0w", 3)},
        {"S", "k\nx", "v"},
        {"S", "a=b", "v"},
        {"S", "[Evil]", "v"},
        {"S", "  [Evil]", "v"},
        {"S", ";k", "v"},
        {"S", " #k", "v"},
        {"S", "", "v"},
        {"S", "  ", "v"},
        {"S]\n[Evil", "k", "v"},
        {"S]x", "k", "v"},
        {"S\r", "k", "v"},
    };
    test::TempDir dir;
    IniFile ini;
    ASSERT_TRUE(ini.set("S", "k", "kept"));
    for (const auto& c : cases) {
        EXPECT_FALSE(ini.set(c.section, c.key, c.value)) << c.section << '/' << c.key << '/' << c.value;
    }
    // A refused set must leave no trace, neither an empty section nor a changed value, so the file
    // holds just the first entry.
    ASSERT_TRUE(ini.save(dir.path() / "out.ini"));
    EXPECT_EQ(readFile(dir.path() / "out.ini"), "[S]\nk=kept\n");
}

TEST(IniFile, SavedFileIsPrivateEvenWhenTheOldOneWasNot) {
    test::TempDir dir;
    const auto target = dir.path() / "custom.dat";
    IniFile ini;
    ASSERT_TRUE(ini.set("S", "k", "v"));

    ASSERT_TRUE(ini.save(target));
    EXPECT_EQ(modeOf(target), 0600u);

    writeFile(target, "old");
    // Widens the mode on purpose: the save must not take over the permissions of the file it
    // replaces.
    fs::permissions(target, fs::perms(0644));
    ASSERT_EQ(modeOf(target), 0644u);
    ASSERT_TRUE(ini.save(target));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(readFile(target), "[S]\nk=v\n");
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"custom.dat"});
}

TEST(IniFile, FailedSaveLeavesNoTemporaryAndKeepsTheOldFile) {
    test::TempDir dir;
    IniFile ini;
    ASSERT_TRUE(ini.set("S", "k", std::string(4096, 'x')));

    // A folder in the target's place and a missing parent folder both make the save fail. Neither
    // attempt may leave a temporary file next to "taken".
    fs::create_directory(dir.path() / "taken");
    EXPECT_FALSE(ini.save(dir.path() / "taken"));
    EXPECT_FALSE(ini.save(dir.path() / "missing" / "custom.dat"));
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"taken"});

    // A file-size limit makes the write fail even for root, who ignores folder permissions.
    const auto target = dir.path() / "custom.dat";
    writeFile(target, "[S]\nk=old\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error that save can report.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The 4096-byte
    // value cannot fit into 1024 bytes.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is lifted, because the limit applies to the
    // whole process, including test output that goes to a file.
    const bool writtenUnderLimit = ini.save(target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(writtenUnderLimit);
    EXPECT_EQ(readFile(target), "[S]\nk=old\n");
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"custom.dat", "taken"}));
}

}  // namespace
}  // namespace nimbrel
