#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/credentials/CredentialFiles.h"
#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "support/EditIdentity.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string rather
// than an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The length comes from the view, so bytes after a NUL are written
// too.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Table bytes 0x80..0x9F: every masked byte of a plain ASCII text lands in 128..255.
PasswordMaskTable highTable() {
    PasswordMaskTable t{};
    // Each index gets a value of its own, so a key stream that starts or continues at the wrong
    // position gives a wrong byte.
    for (std::size_t j = 0; j < t.size(); ++j) t[j] = static_cast<std::uint8_t>(0x80 + j);
    return t;
}

/// Reads custom.dat the way the format is documented, without the program's INI layer: section
/// name -> key/value pairs in file order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> parseIni(const std::string& text) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
    std::istringstream in(text);
    std::string line;
    std::string current;
    // Lines end at '\n' alone. A carriage return would stay in the value and fail the comparison
    // with the expected text.
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            // The position of ']' less one is the length of the name: in "[ITEM0]" it is found at
            // 6, which leaves the five characters of "ITEM0".
            current = line.substr(1, line.find(']') - 1);
            // The bare lookup creates the section, so one without keys still counts in
            // sections.size().
            sections[current];
        } else {
            // The first '=' separates key and value; further ones belong to the value.
            const auto eq = line.find('=');
            sections[current].emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return sections;
}

/// The documented decoding of "pwd": three digits per byte, XOR with table XOR key.
std::string independentDecode(const std::string& digits, const PasswordMaskTable& table,
                              const std::string& key) {
    std::string out;
    // A rest of one or two digits at the end is left out. The input must hold at most 96 digits,
    // because the table has 32 bytes and j is used to index it unchecked.
    for (std::size_t i = 0; i + 3 <= digits.size(); i += 3) {
        const int byte = std::stoi(digits.substr(i, 3)) % 256;
        const std::size_t j = i / 3;
        // Past the end of the key the table byte is used alone. The cast keeps a key character
        // above 127 from turning negative before the XOR.
        const int k = table[j] ^ (j < key.size() ? static_cast<unsigned char>(key[j]) : 0);
        out.push_back(static_cast<char>(byte ^ k));
    }
    return out;
}

TEST(PasswordMask, KeyStreamIsTableXorKeyThenTableAlone) {
    const PasswordMaskTable t = highTable();
    struct Case {
        std::string key;
        std::string data;
        std::string expected;
    };
    // Data of zero bytes comes out as the key stream itself, since XOR with zero changes nothing.
    // The 33 zero bytes in the last case give 32 back, the length of the table.
    const Case cases[] = {
        {"", std::string(3, '\0'), "\x80\x81\x82"},
        {"ab", std::string(3, '\0'), "\xE1\xE3\x82"},  // 0x80^'a', 0x81^'b', then the table
        {"ab", "\xE1\xE3\x82", std::string(3, '\0')},  // its own inverse
        {"", std::string(33, '\0'), std::string(reinterpret_cast<const char*>(t.data()), 32)},  // cut at 32
    };
    for (const Case& c : cases) EXPECT_EQ(maskPassword(t, c.key, c.data), c.expected) << c.key;
}

TEST(PasswordMask, ThirtyTwoCharacterKeyMasksEveryStreamByte) {
    const PasswordMaskTable t = highTable();
    const std::string key32(32, 'k');
    const std::string masked = maskPassword(t, key32, std::string(32, '\0'));
    ASSERT_EQ(masked.size(), 32u);
    // The cast is needed where char is signed: 0x80 ^ 'k' is 0xEB, which as a signed char would
    // compare as -21 instead of 235.
    for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(static_cast<unsigned char>(masked[j]), t[j] ^ 'k') << j;
    // A 32-character password under a 4-character key: bytes 4 to 31 see the table alone.
    const std::string under4 = maskPassword(t, "kkkk", std::string(32, '\0'));
    for (std::size_t j = 4; j < 32; ++j) EXPECT_EQ(static_cast<unsigned char>(under4[j]), t[j]) << j;
}

TEST(StoredPasswordDigits, ThreeDigitsPerByteAlsoAbove127) {
    // Built from a list of characters because a string literal would end at its first byte, the
    // NUL.
    const std::string bytes{'\0', '\x07', '\x7F', '\x80', '\xFF'};
    EXPECT_EQ(encodeDigits(bytes), "000007127128255");
    // The 99 ones make 33 groups of 111, and the last group is dropped.
    const std::pair<std::string, std::string> decodes[] = {
        {"000007127128255", bytes},
        {"999", "\xE7"},                                                  // 999 modulo 256
        {"12", ""},                                                       // an incomplete group is dropped
        {"-1", ""},                                                       // what a missing "pwd" reads as
        {std::string(99, '1'), std::string(32, static_cast<char>(111))},  // at most 32 bytes
    };
    for (const auto& [digits, expected] : decodes) EXPECT_EQ(decodeDigits(digits), expected) << digits;
}

// Each test gets an empty folder of its own, with the paths of the two files that the code under
// test looks for in it.
class CredentialFilesTest : public ::testing::Test {
  protected:
    fs::path folder() const { return dir_.path(); }
    fs::path loginFile() const { return dir_.path() / "custom.dat"; }
    fs::path keyFile() const { return dir_.path() / "key.dat"; }
    static unsigned modeOf(const fs::path& p) {
        // Zeroed first, so a file that does not exist reads as mode 0 and cannot pass for 0600.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    test::TempDir dir_;
};

TEST_F(CredentialFilesTest, KeyFileShorterThanFourBytesCountsAsAbsent) {
    EXPECT_FALSE(keyFilePresent(folder()));
    // The sizes lie around the two limits, four bytes to count as present and 32 bytes read at
    // most: a file of 40 gives 32.
    const std::pair<std::size_t, bool> cases[] = {{0, false}, {3, false}, {4, true}, {32, true}, {40, true}};
    for (const auto& [size, present] : cases) {
        writeFile(keyFile(), std::string(size, 'x'));
        EXPECT_EQ(keyFilePresent(folder()), present) << size;
        // A file too short to count as present is still readable: three bytes come back as three,
        // and an empty file gives an empty value, not an absent one.
        EXPECT_EQ(readKeyFileBytes(folder())->size(), std::min<std::size_t>(size, 32)) << size;
    }
}

TEST_F(CredentialFilesTest, KeyFileHoldsTheMaskedPasswordOnlyAndOnlyForItsOwner) {
    const PasswordMaskTable t = highTable();
    // 32 characters are as many as the mask table covers, so the loop below checks every one of
    // its bytes.
    const std::string password(32, 'p');
    ASSERT_TRUE(writeKeyFile(folder(), t, password));
    const std::string stored = readFile(keyFile());
    // The file has no header, length or line end; its size is that of the password.
    ASSERT_EQ(stored.size(), 32u);
    for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(static_cast<unsigned char>(stored[j]), t[j] ^ 'p') << j;
    EXPECT_EQ(modeOf(keyFile()), 0600u);
}

TEST_F(CredentialFilesTest, WrittenLoginFileReadsBackWithTheDocumentedFormat) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    const std::string utility(32, 'U');
    // The entries reach the edges of the format: both default logins, a user name and a password
    // of 32 characters, an empty address, and a password with control characters and a space.
    const std::vector<LoginFileEntry> entries = {
        {"Default1", "admin", "*", "zelt"},
        {"Default2", "admin", "**", "lusk"},
        {"198.18.0.10", std::string(32, 'u'), "00:1A:2B:00:00:01", std::string(32, 'P')},
        {"", "root", "00:1A:2B:00:00:02", "\x7F~ \x01pw"},
    };
    ASSERT_TRUE(writeLoginFile(folder(), t, utility, true, entries));
    EXPECT_EQ(modeOf(loginFile()), 0600u);

    const auto sections = parseIni(readFile(loginFile()));
    // ITEM0 holds the default login switch, so entry i stands in section ITEM(i+1) and four
    // entries make five sections.
    ASSERT_EQ(sections.size(), entries.size() + 1);
    EXPECT_EQ(sections.at("ITEM0"),
              (std::vector<std::pair<std::string, std::string>>{{"DefaultLogin", "1"}}));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& keys = sections.at("ITEM" + std::to_string(i + 1));
        // Stops the test before keys[3] is read from a section that is too short.
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"ip", entries[i].ip}));
        EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"username", entries[i].userName}));
        EXPECT_EQ(keys[2], (std::pair<std::string, std::string>{"mac", entries[i].mac}));
        EXPECT_EQ(keys[3].first, "pwd");
        // Three digits for each byte: "zelt" takes 12 and the password of 32 characters takes 96.
        EXPECT_EQ(keys[3].second.size(), 3 * entries[i].password.size());
        EXPECT_EQ(independentDecode(keys[3].second, t, utility), entries[i].password) << i;
    }
}

TEST_F(CredentialFilesTest, HandWrittenLoginFileLoadsUntilTheFirstSectionWithoutMac) {
    // Table all zero except byte 2 (0x80); key "abcd". "pw" -> 'p'^'a'=17, 'w'^'b'=21;
    // "pwx" adds 'x'^('c'^0x80)=155.
    PasswordMaskTable t{};
    t[2] = 0x80;
    Settings settings;
    settings.passwordMaskTable = t;
    settings.firstDefaultUser = "first-user";
    settings.firstDefaultPassword = "first-pw";
    settings.secondDefaultUser = "second-user";
    settings.secondDefaultPassword = "second-pw";
    // ITEM1 lacks a password and ITEM2 a user name, to show what fills the gap. ITEM5 has no mac
    // key, which ends the load, so the complete ITEM6 after it must not appear.
    writeFile(loginFile(),
              "[ITEM0]\r\nDefaultLogin=1\r\n"
              "[ITEM1]\nip=Default1\nusername=boss\nmac=*\npwd=\n"
              "[ITEM2]\nip=Default2\nusername=\nmac=**\npwd=017021\n"
              "[ITEM3]\nip=198.18.0.10\nusername=root\nmac=00:1A:2B:00:00:01\npwd=017021155\n"
              "[ITEM4]\nip=198.18.0.11\nusername=\nmac=00:1A:2B:00:00:02\npwd=\n"
              "[ITEM5]\nip=198.18.0.12\nusername=nobody\npwd=017021\n"
              "[ITEM6]\nip=198.18.0.13\nusername=late\nmac=00:1A:2B:00:00:06\npwd=017021\n");
    LoginTable table(settings);
    loadLoginTable(table, settings, folder(), "abcd");

    // The defaults are filled in field by field: ITEM1 gives the user and the settings give the
    // password, and for ITEM2 it is the other way round.
    EXPECT_EQ(table.firstDefault().user, "boss");
    EXPECT_EQ(table.firstDefault().password, "first-pw");
    EXPECT_EQ(table.secondDefault().user, "second-user");
    EXPECT_EQ(table.secondDefault().password, "pw");
    const auto custom = table.customEntries();
    EXPECT_EQ(custom.at("00:1A:2B:00:00:01").user, "root");
    EXPECT_EQ(custom.at("00:1A:2B:00:00:01").password, "pwx");
    EXPECT_FALSE(custom.contains("00:1A:2B:00:00:06"));
    // ITEM0 was written with "\r\n", so the carriage return must not be taken as part of the value
    // 1.
    EXPECT_TRUE(isDefaultLoginEnabled(folder()));

    // An entry with neither user nor password is no entry: the first default login is used.
    ZrnDevice device(settings);
    test::editIdentity(device, [](DeviceIdentity& id) { id.macText = "00:1A:2B:00:00:02"; });
    // The device's MAC is that of ITEM4, so a match on the MAC alone would give it an empty login.
    table.assignDeviceCredentials(device, false);
    EXPECT_EQ(device.credentialSource, CredentialSource::FirstDefault);
    EXPECT_EQ(device.login().user, "boss");
}

TEST_F(CredentialFilesTest, DefaultLoginSwitchIsOnOnlyForTheIntegerOne) {
    // No file at all also means off, as does a file without ITEM0 in the last case below.
    EXPECT_FALSE(isDefaultLoginEnabled(folder()));
    const std::pair<const char*, bool> cases[] = {
        {"[ITEM0]\nDefaultLogin=1\n", true}, {"[ITEM0]\nDefaultLogin=2\n", false},
        {"[ITEM0]\nDefaultLogin=\n", false}, {"[ITEM0]\nDefaultLogin=0\n", false},
        {"[ITEM1]\nmac=*\n", false},
    };
    for (const auto& [text, enabled] : cases) {
        writeFile(loginFile(), text);
        EXPECT_EQ(isDefaultLoginEnabled(folder()), enabled) << text;
    }
}

TEST_F(CredentialFilesTest, RekeyedPasswordsUnmaskUnderTheNewPasswordAndTheSwitchStays) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    // The last password has bytes above 127, which must survive being unmasked and masked again.
    const std::vector<LoginFileEntry> entries = {
        {"Default1", "admin", "*", "zelt"},
        {"Default2", "admin", "**", "lusk"},
        {"198.18.0.10", "root", "00:1A:2B:00:00:01", std::string(32, 'Z')},
        {"", "op", "00:1A:2B:00:00:02", "\xC3\xA9t\xC3\xA9-pw"},
    };
    ASSERT_TRUE(writeLoginFile(folder(), t, "old1", true, entries));
    // The old password masks the first four bytes and the new one all 32. The entry with 32 times
    // 'Z' therefore comes out wrong if the re-key treats just the bytes that the old password
    // covered.
    const std::string newPassword(32, 'N');
    ASSERT_TRUE(rekeyLoginFile(folder(), t, "old1", newPassword));

    const auto sections = parseIni(readFile(loginFile()));
    EXPECT_EQ(sections.at("ITEM0").front().second, "1");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& keys = sections.at("ITEM" + std::to_string(i + 1));
        EXPECT_EQ(keys[0].second, entries[i].ip);
        EXPECT_EQ(keys[1].second, entries[i].userName);
        EXPECT_EQ(keys[2].second, entries[i].mac);
        // Decoding with the new password alone shows that no entry is still masked under "old1".
        EXPECT_EQ(independentDecode(keys[3].second, t, newPassword), entries[i].password) << i;
    }
}

TEST_F(CredentialFilesTest, RekeyKeepsEveryEntryTheLoginListReads) {
    Settings settings;
    const PasswordMaskTable& t = settings.passwordMaskTable;
    // The mac key of ITEM1 is present but empty. Unlike a missing key this does not end the load,
    // so the login in ITEM2 is still read.
    writeFile(loginFile(),
              "[ITEM1]\nip=\nusername=\nmac=\npwd=\n"
              "[ITEM2]\nip=198.18.0.10\nusername=root\nmac=00:1A:2B:00:00:01\npwd=" +
                  encodeStoredPassword(t, "old1", "device-pw") + "\n");
    // Loads a new table from disk on each call and flattens it to plain strings, so that the state
    // before and after the re-key can be compared with ==.
    const auto entries = [&](std::string_view utility) {
        LoginTable table(settings);
        loadLoginTable(table, settings, folder(), utility);
        std::map<std::string, std::pair<std::string, std::string>> flat;
        for (const auto& [mac, login] : table.customEntries()) flat[mac] = {login.user, login.password};
        return flat;
    };
    const auto before = entries("old1");
    ASSERT_EQ(before.at("00:1A:2B:00:00:01"), (std::pair<std::string, std::string>{"root", "device-pw"}));

    // The empty first entry makes the file one the list cannot read whole: the re-key refuses it
    // rather than writing a file that would lose what the list still reads.
    const std::string bytes = readFile(loginFile());
    EXPECT_FALSE(rekeyLoginFile(folder(), t, "old1", "new2"));
    // Equal bytes show that the refusal came before the file was touched; the old password
    // therefore still opens it.
    EXPECT_EQ(readFile(loginFile()), bytes);
    EXPECT_EQ(entries("old1"), before);
}

TEST_F(CredentialFilesTest, DeviceEntryWhosePasswordDecodesToNothingIsDamageTheRekeyRefuses) {
    Settings settings;
    const PasswordMaskTable& t = settings.passwordMaskTable;
    // Digits whose first byte unmasks to zero under this key: there is no password to carry over.
    writeFile(loginFile(), "[ITEM1]\nip=\nusername=a\nmac=00:1A:2B:00:00:05\npwd=" +
                               encodeStoredPassword(t, "old1", std::string("\0x", 2)) + "\n");
    LoginTable table(settings);
    const LoginFileRead read = loadLoginTable(table, settings, folder(), "old1");
    EXPECT_EQ(read.unreadable, 1U);
    EXPECT_TRUE(table.customEntries().empty());

    const std::string bytes = readFile(loginFile());
    EXPECT_FALSE(rekeyLoginFile(folder(), t, "old1", "new2"));
    EXPECT_EQ(readFile(loginFile()), bytes);
}

/// Limits the size of files this process writes, so that a save runs out of room part-way.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Must come before the limit is lowered: SIGXFSZ ends the process by default, and with the
        // signal ignored the write fails with an error that the save can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // The hard limit stays as it was, so the destructor may raise the soft limit again without
        // special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes up before the signal handler returns, so a write in between cannot end the
    // process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(CredentialFilesTest, InterruptedSaveLeavesThePreviousFilesReadable) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    const std::vector<LoginFileEntry> before = {{"Default1", "admin", "*", "zelt"}};
    ASSERT_TRUE(writeLoginFile(folder(), t, "util", false, before));
    ASSERT_TRUE(writeKeyFile(folder(), t, "util"));
    const std::string oldLogins = readFile(loginFile());
    const std::string oldKey = readFile(keyFile());

    // Twenty more entries take the list far past the 16 bytes allowed below, and the new
    // 32-character key is too long as well.
    std::vector<LoginFileEntry> many = before;
    for (int i = 0; i < 20; ++i)
        many.push_back({"198.18.0.1", "user", "00:1A:2B:00:00:0" + std::to_string(i % 10), "password"});
    {
        // The limit holds for the whole process, so the block contains just the two saves and ends
        // before files are compared or results are printed.
        FileSizeLimit limit(16);
        EXPECT_FALSE(writeLoginFile(folder(), t, "util", true, many));
        EXPECT_FALSE(writeKeyFile(folder(), t, std::string(32, 'n')));
    }
    // Had a save written straight into the real file, the first 16 bytes of the new content would
    // stand here instead of the old text.
    EXPECT_EQ(readFile(loginFile()), oldLogins);
    EXPECT_EQ(readFile(keyFile()), oldKey);
    // The two files are custom.dat and key.dat; a third would be left over from a failed save.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2)
        << "temporary left";
}

/// A clean custom.dat of the two default logins and six devices, as the save writes it.
std::string cleanLoginFile(const fs::path& folder, const PasswordMaskTable& t) {
    std::vector<LoginFileEntry> entries = {{"Default1", "admin", "*", "zelt"},
                                           {"Default2", "admin", "**", "lusk"}};
    // Device i goes to section ITEM(i+2), because the two defaults come first: the six devices
    // fill ITEM3 to ITEM8. They share one password, so their digits are the same.
    for (int i = 1; i <= 6; ++i)
        entries.push_back(
            {"198.18.0." + std::to_string(i), "user", "00:1A:2B:00:00:0" + std::to_string(i), "pw-1234"});
    EXPECT_TRUE(writeLoginFile(folder, t, "util", true, entries));
    return readFile(folder / "custom.dat");
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // Replaces the first match alone. For the shared device password that is the one in ITEM3. A
    // text that is not found fails the test, since the case would otherwise run on an undamaged
    // file.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(CredentialFilesTest, DamagedLoginFileIsCountedAndNamed) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    const std::string clean = cleanLoginFile(folder(), t);
    struct Case {
        std::string name;
        std::string text;
        std::size_t readable;
        std::size_t unreadable;
    };
    // The seven characters of "pw-1234" make 21 digits. Seven of them and an 'x' leave two full
    // groups and a rest that is no number.
    const std::string badDigits = encodeStoredPassword(t, "util", "pw-1234").substr(0, 7) + "x";
    // The numbers are entries read and entries lost. Renaming ITEM3 leaves ITEM1 and ITEM2
    // readable and loses six: ITEM30 and ITEM4 to ITEM8. The cut keeps 20 characters of ITEM8,
    // which do not reach its password. The random bytes form three lines, each counted once, and
    // need an explicit length because of the NUL inside. A group of 999 is refused here, although
    // decodeDigits alone wraps it.
    const Case cases[] = {
        {"clean", clean, 8, 0},
        {"gap in the numbering", replaced(clean, "[ITEM3]", "[ITEM30]"), 2, 6},
        {"pwd that does not decode",
         replaced(clean, "pwd=" + encodeStoredPassword(t, "util", "pw-1234"), "pwd=" + badDigits), 7, 1},
        {"pwd group above 255", replaced(clean, "pwd=" + encodeStoredPassword(t, "util", "zelt"), "pwd=999"),
         7, 1},
        {"truncated inside an entry", clean.substr(0, clean.find("[ITEM8]") + 20), 7, 1},
        {"random bytes", std::string("\x9e\x01\x7f[\x00zz=\xff\n\x13\x37\nq\x02\x03", 17), 0, 3},
        {"stray line between entries", replaced(clean, "[ITEM5]", "garbage\n[ITEM5]"), 8, 1},
    };
    for (const Case& c : cases) {
        writeFile(loginFile(), c.text);
        const LoginFileRead read = readLoginFile(folder(), t, "util");
        EXPECT_EQ(read.entries.size(), c.readable) << c.name;
        EXPECT_EQ(read.unreadable, c.unreadable) << c.name;
        const std::string text = loginFileDamageText(folder(), read);
        // An undamaged list has no message, so a caller can tell from the empty text that there is
        // nothing to report.
        if (c.unreadable == 0) {
            EXPECT_TRUE(text.empty()) << c.name;
        } else {
            EXPECT_EQ(text, loginFile().string() +
                                ": the login list is damaged: " + std::to_string(c.unreadable) +
                                (c.unreadable == 1 ? " entry" : " entries") + " could not be read")
                << c.name;
        }
    }
}

TEST_F(CredentialFilesTest, RewriteOfADamagedLoginFileKeepsItAsBackupFirst) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    // With ITEM3 renamed, six entries are out of reach of the reader, and the save below would
    // drop them from the file.
    const std::string damaged = replaced(cleanLoginFile(folder(), t), "[ITEM3]", "[ITEM30]");
    writeFile(loginFile(), damaged);
    const std::vector<LoginFileEntry> one = {{"Default1", "admin", "*", "zelt"}};

    const LoginFileWrite written = writeLoginFile(folder(), t, "util", false, one);
    ASSERT_TRUE(written.saved);
    ASSERT_TRUE(written.backup);
    EXPECT_EQ(*written.backup, folder() / "custom.dat.bak");
    // The backup is the old file byte for byte, not a cleaned form of it, so the entries the
    // reader could not reach are still in it.
    EXPECT_EQ(readFile(*written.backup), damaged);
    EXPECT_EQ(modeOf(*written.backup), 0600u);

    // The file now reads cleanly: the next rewrite keeps the backup of the damaged one.
    fs::remove(*written.backup);
    // The old backup was removed first, so one found after this save could come from this save
    // alone.
    EXPECT_FALSE(writeLoginFile(folder(), t, "util", false, one).backup);
    EXPECT_FALSE(fs::exists(folder() / "custom.dat.bak"));

    // What cannot be read cannot be kept, so it is not replaced either.
    fs::remove(loginFile());
    // A folder under the file's name exists but cannot be read as a file, even by a user whom
    // permission bits do not stop.
    fs::create_directory(loginFile());
    EXPECT_FALSE(writeLoginFile(folder(), t, "util", false, one).saved);
    EXPECT_TRUE(fs::is_directory(loginFile()));
}

TEST_F(CredentialFilesTest, RekeyOfALoginFileItCannotReadFailsAndChangesNothing) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    const std::string damaged = replaced(cleanLoginFile(folder(), t), "[ITEM3]", "[ITEM30]");
    writeFile(loginFile(), damaged);
    ASSERT_TRUE(writeKeyFile(folder(), t, "util"));
    const std::string key = readFile(keyFile());

    // The re-key has to unmask every password to mask it again, so it refuses a list it cannot
    // read whole. Unlike a save it makes no backup, as it replaces nothing.
    EXPECT_FALSE(rekeyLoginFile(folder(), t, "util", "new-password"));
    EXPECT_EQ(readFile(loginFile()), damaged);
    EXPECT_FALSE(fs::exists(folder() / "custom.dat.bak"));
}

TEST_F(CredentialFilesTest, KeyFileStateSaysWhatIsWrong) {
    struct Case {
        std::string name;
        std::function<void()> make;
        KeyFileState state;
        std::string text;
    };
    // Missing and Present give no message; the other states name the file and the reason. The
    // folder case ends with the system's own error text.
    const Case cases[] = {
        {"missing", [] {}, KeyFileState::Missing, ""},
        {"two bytes", [&] { writeFile(keyFile(), "ab"); }, KeyFileState::TooShort,
         keyFile().string() +
             ": the utility password file is damaged: it holds 2 bytes, a password has at least 4"},
        {"empty", [&] { writeFile(keyFile(), ""); }, KeyFileState::TooShort,
         keyFile().string() +
             ": the utility password file is damaged: it holds 0 bytes, a password has at least 4"},
        {"a folder", [&] { fs::create_directory(keyFile()); }, KeyFileState::Unreadable,
         keyFile().string() + ": the utility password file cannot be read: Is a directory"},
        {"present", [&] { writeFile(keyFile(), "abcd"); }, KeyFileState::Present, ""},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Takes away a file as well as the folder of an earlier case, so each case starts without
        // key.dat.
        fs::remove_all(keyFile(), ec);
        c.make();
        const KeyFileStatus status = inspectKeyFile(folder());
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(keyFileProblemText(folder(), status), c.text) << c.name;
    }
}

TEST_F(CredentialFilesTest, LowerCaseMacEntryMatchesItsDeviceAndIsStoredUpperCase) {
    const PasswordMaskTable t = Settings::defaultPasswordMaskTable();
    Settings settings;
    // The file has the MAC in lower case and the device below reports it in upper case. Without a
    // common form the device would fall back to a default login.
    writeFile(loginFile(), "[ITEM1]\nip=198.18.0.10\nusername=root\nmac=00:1a:2b:00:00:0a\npwd=" +
                               encodeStoredPassword(t, "util", "dev-pw") + "\n");
    LoginTable table(settings);
    EXPECT_TRUE(loadLoginTable(table, settings, folder(), "util").clean());
    ZrnDevice device(settings);
    test::editIdentity(device, [](DeviceIdentity& id) { id.macText = "00:1A:2B:00:00:0A"; });
    table.assignDeviceCredentials(device, false);
    EXPECT_EQ(device.credentialSource, CredentialSource::DeviceEntry);
    EXPECT_EQ(device.login().password, "dev-pw");

    // Logins learned at run time follow the same rule: stored under one letter case, found under
    // the other.
    table.learn("00:1a:2b:00:00:0a", {"u", "p"});
    EXPECT_TRUE(table.learned("00:1A:2B:00:00:0A"));

    // The arguments are evaluated before the call, so the list is read in full before the save
    // replaces the file. Reading and saving it once is enough to turn the stored MAC to upper
    // case.
    ASSERT_TRUE(writeLoginFile(folder(), t, "util", false, readLoginFile(folder(), t, "util").entries));
    EXPECT_EQ(parseIni(readFile(loginFile())).at("ITEM1")[2].second, "00:1A:2B:00:00:0A");
}

}  // namespace
}  // namespace nimbrel
