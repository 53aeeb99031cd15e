/*
 * Checks the file in which device certificates are remembered, one line of MAC and fingerprint per
 * device. A first sight adds a line, later looks are compared with it, trust sets a line and
 * forget removes it. The tests look at both the verdicts and the bytes of the file, because a
 * second object or another program may work on the same file between two calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/web/CertificatePins.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

std::string fingerprint(char digit) {
    std::string text;
    for (int i = 0; i < 32; ++i) text += std::string(i == 0 ? "" : ":") + digit + digit;
    return text;
}

// Binary mode keeps the line ends as they are on disk, and a file that cannot be opened reads as
// empty text.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CertificatePins, FirstUseIsRecordedOwnerOnlyAndEveryLaterCertificateComparedWithIt) {
    test::TempDir dir;
    const auto file = dir.path() / "device-certificates";
    using V = CertificatePins::Verdict;
    // The rows build on each other through the one file. The first MAC is in lower case, and the
    // second row must still find its record.
    const struct {
        const char* mac;
        char presented;
        V verdict;
        char stored;  // 0: none
    } steps[] = {
        {"00:1a:2b:00:00:20", 'A', V::FirstUse, 0},  {"00:1A:2B:00:00:20", 'A', V::Match, 'A'},
        {"00:1A:2B:00:00:20", 'B', V::Changed, 'A'}, {"00:1A:2B:00:00:21", 'B', V::FirstUse, 0},
        {"00:1A:2B:00:00:20", 'B', V::Changed, 'A'},  // a refused one is not recorded
    };
    for (const auto& step : steps) {
        // A fresh object each time: what counts is the file.
        CertificatePins pins(file);
        const CertificatePins::Check check = pins.check(step.mac, fingerprint(step.presented));
        EXPECT_EQ(check.verdict, step.verdict) << step.mac << ' ' << step.presented;
        EXPECT_EQ(check.stored, step.stored == 0 ? std::string() : fingerprint(step.stored)) << step.mac;
    }
    EXPECT_EQ(readFile(file),
              "00:1A:2B:00:00:20 " + fingerprint('A') + "\n00:1A:2B:00:00:21 " + fingerprint('B') + "\n");
    // The mask drops the file type bits, which leaves the permissions: read and write for the
    // owner, nothing for others.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CertificatePins, TrustAndForgetKeepLinesTheyCannotReadAndRefuseWhatIsNoFingerprint) {
    test::TempDir dir;
    const auto file = dir.path() / "device-certificates";
    // Only the middle line is a record. The other two must come through each rewrite unchanged.
    std::ofstream(file) << "# kept\n00:1A:2B:00:00:20 " << fingerprint('A') << "\nnot a record\n";
    CertificatePins pins(file);
    std::string error;
    // Two pairs where a fingerprint has 32: the call must fail and leave the recorded A alone.
    EXPECT_FALSE(pins.trust("00:1A:2B:00:00:20", "AA:BB", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(pins.trust("00:1A:2B:00:00:21", fingerprint('C')));
    EXPECT_TRUE(pins.forget("00:1a:2b:00:00:20"));
    EXPECT_FALSE(pins.forget("00:1A:2B:00:00:20", &error));
    EXPECT_EQ(readFile(file), "# kept\nnot a record\n00:1A:2B:00:00:21 " + fingerprint('C') + "\n");
    // D is a first use and not a change, which shows that forgetting leaves no trace of A.
    EXPECT_EQ(pins.check("00:1A:2B:00:00:20", fingerprint('D')).verdict, CertificatePins::Verdict::FirstUse);
}

TEST(CertificatePins, OneObjectSeesWhatAnotherProgramChangedBetweenLooks) {
    test::TempDir dir;
    const auto file = dir.path() / "device-certificates";
    using V = CertificatePins::Verdict;
    // One object is kept through the whole test, so whatever it remembers from an earlier look
    // must give way to the file.
    CertificatePins pins(file);
    ASSERT_EQ(pins.check("00:1A:2B:00:00:20", fingerprint('A')).verdict, V::FirstUse);
    ASSERT_EQ(pins.check("00:1A:2B:00:00:21", fingerprint('B')).verdict, V::FirstUse);

    // Another program adds a record, leaving its line unended.
    std::ofstream(file, std::ios::app) << "00:1A:2B:00:00:22 " << fingerprint('C');
    // D against the added C is a change, so the last line counts even without its line end.
    EXPECT_EQ(pins.check("00:1A:2B:00:00:22", fingerprint('D')).verdict, V::Changed);
    EXPECT_EQ(pins.check("00:1A:2B:00:00:23", fingerprint('E')).verdict, V::FirstUse);
    // The open line of the third device had to be ended before the fourth was added, or the two
    // records would have run together.
    EXPECT_EQ(readFile(file), "00:1A:2B:00:00:20 " + fingerprint('A') + "\n00:1A:2B:00:00:21 " +
                                  fingerprint('B') + "\n00:1A:2B:00:00:22 " + fingerprint('C') +
                                  "\n00:1A:2B:00:00:23 " + fingerprint('E') + "\n");

    // Another program forgets the first device, rewriting the file in place.
    std::ofstream(file, std::ios::trunc) << "00:1A:2B:00:00:21 " << fingerprint('B') << '\n';
    // This object recorded A for the device earlier. An answer from memory would be Changed; the
    // file no longer names the device.
    EXPECT_EQ(pins.check("00:1A:2B:00:00:20", fingerprint('F')).verdict, V::FirstUse);
    EXPECT_EQ(pins.check("00:1A:2B:00:00:23", fingerprint('F')).verdict, V::FirstUse);
    EXPECT_EQ(pins.check("00:1A:2B:00:00:21", fingerprint('B')).verdict, V::Match);
    // The record that was left, plus the two devices just recorded anew.
    EXPECT_EQ(CertificatePins(file).pins().size(), 3u);
}

TEST(CertificatePins, AFileThatCannotBeReadTrustsNothing) {
    test::TempDir dir;
    const auto file = dir.path() / "device-certificates";
    std::filesystem::create_directory(file);  // there, but no file to read
    CertificatePins pins(file);
    const CertificatePins::Check check = pins.check("00:1A:2B:00:00:20", fingerprint('A'));
    EXPECT_EQ(check.verdict, CertificatePins::Verdict::Unreadable);
    // The message has to name the file, so that a user can tell which one to look at.
    EXPECT_NE(check.error.find("device-certificates"), std::string::npos) << check.error;
    // Trusting must fail as well, as there is no file it could write the record to.
    EXPECT_FALSE(pins.trust("00:1A:2B:00:00:20", fingerprint('A')));
}

}  // namespace
}  // namespace nimbrel
