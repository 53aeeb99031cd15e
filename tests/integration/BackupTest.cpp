// backup and its history against simulated devices whose stored configuration the test edits
// between runs, inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/history/ConfigRepository.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

// Runs the nimbrel tool end to end and checks its exit codes, its text and JSON output, the
// commits it makes and the files it leaves. A fixture's SetUp writes the configurations the
// simulated devices will serve, starts the network from a JSON list naming those files, and then
// prepares the tool's settings. The tests edit a stored file, run the backup again and compare the
// repository with the edit. The stored files and the repository share one temporary folder and
// carry over from run to run, so the order of runs inside a test decides the expected counts.
constexpr const char* kUtilityPassword = "utility-pw-1";
constexpr const char* kA = "00-1A-2B-00-00-20";
constexpr const char* kB = "00-1A-2B-00-00-21";
constexpr const char* kC = "00-1A-2B-00-00-22";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before the next nimbrel run starts.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A parse error is recorded with the offending text but does not end the test; the caller then
// works on whatever was parsed.
Json::Value parseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    EXPECT_TRUE(parser->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << text;
    return root;
}

// The struct starts zeroed, so a path that cannot be examined gives 0, which matches neither 0700
// nor 0600. The mask drops the file type bits and leaves the owner, group and other permissions.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class BackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        // The /32 entries must match the "ip" fields of the device list below, one for each
        // device.
        layout.simAddresses = {"198.18.0.2/24", "198.18.0.20/32", "198.18.0.21/32", "198.18.0.22/32"};
        // The stored paths are spliced into the JSON as they are, without escaping, so the
        // temporary folder's path must hold no quotes or backslashes.
        const std::string devices = R"({"devices":[
          {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20","web":{"configFile":")" +
                                    stored(kA).string() + R"("}},
          {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:21","web":{"configFile":")" +
                                    stored(kB).string() + R"("}},
          {"ip":"198.18.0.22","mac":"00:1A:2B:00:00:22","web":{"configFile":")" +
                                    stored(kC).string() + R"("}}]})";
        // Only this configuration has a [wlan] section: its ssid0 line is what the tests edit, and
        // key0 stands for a secret that ends up in the backup.
        writeFile(stored(kA), "[system]\nname=first\n[wlan]\nssid0=alpha\nkey0=secret-a\n");
        writeFile(stored(kB), "[system]\nname=second\n");
        writeFile(stored(kC), "[system]\nname=third\n");
        net_ = startTestNetwork(layout, devices);
        // Everything below dereferences the network, so the setup ends here without one.
        if (net_ == nullptr) return;
        const RunResult created =
            NimbrelTool(*net_, files_.path(), kUtilityPassword).prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        // A fatal failure in SetUp keeps gtest from running the test body against a tool that was
        // not prepared.
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    /// The simulated device's stored configuration.
    std::filesystem::path stored(const std::string& stem) const {
        // The suffix keeps the device's side apart from the backup's side: for kA this is
        // 00-1A-2B-00-00-20-stored.ini, while the backup writes backups/00-1A-2B-00-00-20.ini.
        return files_.path() / (stem + "-stored.ini");
    }
    // Most runs give no --repo, so this has to be the folder the prepared tool uses by itself.
    std::filesystem::path repo() const { return files_.path() / "backups"; }

    // Builds a new NimbrelTool for each call from the same network, folder and password, so the
    // runs of one test meet in the files, not in an object kept between them.
    RunResult nimbrel(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        return NimbrelTool(*net_, files_.path(), kUtilityPassword)
            .run(args, std::move(input), std::chrono::seconds(100));
    }
    RunResult backup(std::vector<std::string> args) {
        args.insert(args.begin(), "backup");
        return nimbrel(args);
    }

    /// How many commits changed `name`.
    std::size_t versionsOf(const std::string& name) const {
        std::string problem;
        // Opens the repository through the engine, in read mode, so the count does not depend on
        // how the log command prints its entries.
        const auto repository = ConfigRepository::open(repo(), ConfigRepository::Mode::Read, problem);
        EXPECT_NE(repository, nullptr) << problem;
        // A repository that did not open counts as 0 versions, so the caller's comparison fails
        // too instead of dereferencing null.
        return repository ? repository->versions({name}).size() : 0;
    }

    // Null until SetUp has started the network; BackupIdentityTest fills the same member from its
    // own SetUp.
    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

// Four backup runs build on one another: all three devices new, nothing changed, one changed, then
// one changed while another fails. The second makes no commit, so the first, third and fourth make
// up the history that log, diff and show are checked against.
TEST_F(BackupTest, CommitsOnlyWhatChangedAndKeepsAFailedDevicesLastVersion) {
    // The first run: every device's two files in one commit, owner-only.
    RunResult r = backup({"198.18.0.20", "198.18.0.21", "198.18.0.22", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Json::Value result = parseJson(r.out);
    EXPECT_EQ(result["changed"].size(), 3u) << r.out;
    EXPECT_EQ(result["unchanged"].size(), 0u);
    EXPECT_TRUE(result["commit"].isString());
    EXPECT_EQ(readFile(repo() / (std::string(kA) + ".ini")), readFile(stored(kA)));
    const Json::Value inventory = parseJson(readFile(repo() / (std::string(kA) + ".json")));
    EXPECT_EQ(inventory["address"].asString(), "198.18.0.20");
    // The device list names no model, so this value comes from the simulated device's own answer
    // and shows that the inventory is filled from the network.
    EXPECT_EQ(inventory["model"].asString(), "ZR-5000");
    // The backed-up files hold keys such as key0=secret-a, so neither the folder nor a file in it
    // may be open to other users.
    EXPECT_EQ(modeOf(repo()), 0700u);
    EXPECT_EQ(modeOf(repo() / (std::string(kA) + ".ini")), 0600u);

    // Nothing changed: no commit.
    r = backup({"198.18.0.20", "198.18.0.21", "198.18.0.22", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    result = parseJson(r.out);
    EXPECT_EQ(result["unchanged"].size(), 3u) << r.out;
    // JsonCpp gives null for a missing member as well, so this holds whether the key is null or
    // left out.
    EXPECT_TRUE(result["commit"].isNull());
    r = backup({"log", "--json"});
    // Two runs have taken place, yet the log still has one entry.
    EXPECT_EQ(parseJson(r.out).size(), 1u) << r.out << r.err;
    // ISO 8601 with the zone, as every time in machine output.
    EXPECT_TRUE(std::regex_match(
        parseJson(r.out)[0]["time"].asString(),
        std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}")))
        << r.out;

    // One device changed: one file in the new commit, and its diff.
    writeFile(stored(kA), "[system]\nname=first\n[wlan]\nssid0=beta\nkey0=secret-a\n");
    r = backup({"198.18.0.20", "198.18.0.21", "198.18.0.22"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  changed\n")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.21  00:1A:2B:00:00:21  unchanged\n")) << r.out;
    EXPECT_TRUE(has(r.out, "1 changed, 2 unchanged, 0 failed; commit ")) << r.out;
    // The edit touched only ssid0, so the .ini gains a second version while the device's inventory
    // .json stays at one.
    EXPECT_EQ(versionsOf(std::string(kA) + ".ini"), 2u);
    for (const std::string& name :
         {std::string(kA) + ".json", std::string(kB) + ".ini", std::string(kB) + ".json",
          std::string(kC) + ".ini", std::string(kC) + ".json"}) {
        EXPECT_EQ(versionsOf(name), 1u) << name;
    }
    // The repository names its files in upper case with dashes; a MAC address in lower case with
    // colons must find the same device.
    r = backup({"diff", "00:1a:2b:00:00:20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The leading line break ties the match to whole, adjacent lines of the diff.
    EXPECT_TRUE(has(r.out, "\n-ssid0=alpha\n+ssid0=beta\n")) << r.out;
    EXPECT_FALSE(has(r.out, "\033[")) << "no colours off a terminal";
    r = backup({"log", "198.18.0.20"});  // an address the repository knows
    EXPECT_TRUE(has(r.out, "Backup: 1 changed, 2 unchanged, 0 failed")) << r.out << r.err;
    // The second commit left this device's files alone. The first one changed three devices, so
    // its count cannot match "1 changed" either.
    r = backup({"log", "198.18.0.21"});
    EXPECT_FALSE(has(r.out, "Backup: 1 changed")) << r.out;

    // A device that fails keeps its last version; the run still records the others and exits 1.
    const std::string lastA = readFile(repo() / (std::string(kA) + ".ini"));
    // Without its stored file the first device cannot hand over a configuration. The second is
    // edited at the same time so that the run still has something to commit: one changed, one
    // unchanged, one failed.
    std::filesystem::remove(stored(kA));
    writeFile(stored(kB), "[system]\nname=second, renamed\n");
    r = backup({"198.18.0.20", "198.18.0.21", "198.18.0.22"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  failed: ")) << r.out;
    EXPECT_TRUE(has(r.out, "1 changed, 1 unchanged, 1 failed; commit ")) << r.out;
    r = backup({"show", kA});
    // An exact comparison: show prints the file's bytes without a heading or an added line break.
    EXPECT_EQ(r.out, lastA);
    EXPECT_EQ(readFile(repo() / (std::string(kA) + ".ini")), lastA);
    r = backup({"log", kB});
    EXPECT_TRUE(has(r.out, "Backup: 1 changed, 1 unchanged, 1 failed")) << r.out;
}

// Both refusals must come from looking at the folder alone. The simulated network's record is
// counted before and after each run, and an equal count means that no packet reached a device.
TEST_F(BackupTest, RefusesARepositoryItCannotWriteBeforeContactingAnyDevice) {
    const std::filesystem::path notGit = files_.path() / "papers";
    std::filesystem::create_directory(notGit);
    writeFile(notGit / "letter.txt", "keep me\n");
    // A first successful backup creates the repository, which gives the next line a .git folder to
    // put the lock in.
    ASSERT_EQ(backup({"198.18.0.20", "--repo", repo().string()}).exitCode, 0);
    // Git creates index.lock while it updates the index and refuses to start another update as
    // long as the file exists, so an empty one is enough to act as a second writer.
    writeFile(repo() / ".git" / "index.lock", "");
    struct Case {
        std::filesystem::path folder;
        const char* error;
    };
    for (const Case& c :
         {Case{notGit, "not a git repository"}, Case{repo(), "locked by another git writer"}}) {
        // Counted anew for each case, because the successful backup above has already left lines
        // in the record.
        const std::size_t before = net_->recordLines().size();
        const RunResult r = backup({"198.18.0.20", "--repo", c.folder.string()});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(has(r.err, c.error)) << r.err;
        EXPECT_EQ(net_->recordLines().size(), before) << c.folder << ": a device was contacted";
    }
    EXPECT_EQ(readFile(notGit / "letter.txt"), "keep me\n");
}

// Makes two versions, the second with a changed ssid0 and no key0 line, and then goes back to the
// first by its commit.
TEST_F(BackupTest, RestoreShowsTheDiffAsksAndLoadsTheVersionByteForByte) {
    ASSERT_EQ(backup({"198.18.0.20"}).exitCode, 0);
    const std::string first = readFile(stored(kA));
    writeFile(stored(kA), "[system]\nname=first\n[wlan]\nssid0=broken\n");
    ASSERT_EQ(backup({"198.18.0.20"}).exitCode, 0);
    const Json::Value log = parseJson(backup({"log", kA, "--json"}).out);
    ASSERT_EQ(log.size(), 2u);
    // The log runs from newest to oldest, so of the two entries index 1 is the first backup.
    const std::string firstCommit = log[1]["commit"].asString();

    // Not asked on a terminal: nothing is loaded.
    RunResult r = backup({"restore", "198.18.0.20", "--rev", firstCommit});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The diff reads from the present configuration to the chosen version: the broken value is
    // taken out and the old one put in.
    EXPECT_TRUE(has(r.out, "-ssid0=broken\n+ssid0=alpha\n")) << r.out;
    EXPECT_TRUE(has(r.err, "not confirmed")) << r.err;
    EXPECT_EQ(readFile(stored(kA)), "[system]\nname=first\n[wlan]\nssid0=broken\n");

    r = backup({"restore", "198.18.0.20", "--rev", firstCommit, "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.20  00:1A:2B:00:00:20  Success")) << r.out;
    // Equality with the text read before the edit also proves that the lost key0 line is back.
    EXPECT_EQ(readFile(stored(kA)), first);
}

// Devices whose answers' headers carry one MAC address, two whose MAC texts name one file, and
// one whose configuration is over the limit.
class BackupIdentityTest : public BackupTest {
  protected:
    // Replaces the base setup instead of extending it: other addresses, other stored files, and a
    // size limit in the settings.
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24",  "198.18.0.30/32", "198.18.0.31/32",
                               "198.18.0.32/32", "198.18.0.33/32", "198.18.0.34/32"};
        // The first two differ in "mac" but share "headerMac"; the next two differ only in letter
        // case, so both lead to one file name; the last serves 1048576 bytes, sixteen times the
        // limit of 65536 set below.
        const std::string devices = R"({"devices":[
          {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:30","headerMac":"00:1A:2B:00:00:99","web":{"configFile":")" +
                                    stored("30").string() + R"("}},
          {"ip":"198.18.0.31","mac":"00:1A:2B:00:00:31","headerMac":"00:1A:2B:00:00:99","web":{"configFile":")" +
                                    stored("31").string() + R"("}},
          {"ip":"198.18.0.32","mac":"00:1a:2b:00:00:33"},
          {"ip":"198.18.0.33","mac":"00:1A:2B:00:00:33"},
          {"ip":"198.18.0.34","mac":"00:1A:2B:00:00:34","web":{"fileBytes":1048576}}]})";
        writeFile(stored("30"), "[system]\nname=thirty\n");
        writeFile(stored("31"), "[system]\nname=thirty-one\n");
        net_ = startTestNetwork(layout, devices);
        if (net_ == nullptr) return;
        const RunResult created = NimbrelTool(*net_, files_.path(), kUtilityPassword)
                                      .prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n[Web]\nmaxConfigSize=65536\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    RunResult backUpAll() {
        return backup({"198.18.0.30", "198.18.0.31", "198.18.0.32", "198.18.0.33", "198.18.0.34"});
    }
};

TEST_F(BackupIdentityTest, FilesFollowTheReportedMacAndDevicesSharingOneFileBothFail) {
    RunResult r = backUpAll();
    // Two devices are backed up, but a single failure is enough for exit status 1.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.30  00:1A:2B:00:00:30  changed\n")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.31  00:1A:2B:00:00:31  changed\n")) << r.out;
    // Neither of the pair wins: each is refused with the other's address, so the result does not
    // depend on which one answers first.
    EXPECT_TRUE(has(r.out,
                    "198.18.0.32  00:1a:2b:00:00:33  failed: its MAC address names the file "
                    "00-1A-2B-00-00-33.ini of 198.18.0.33 too"))
        << r.out;
    EXPECT_TRUE(has(r.out,
                    "198.18.0.33  00:1A:2B:00:00:33  failed: its MAC address names the file "
                    "00-1A-2B-00-00-33.ini of 198.18.0.32 too"))
        << r.out;
    EXPECT_TRUE(has(r.out,
                    "198.18.0.34  00:1A:2B:00:00:34  failed: Too large: File larger than 65536 "
                    "bytes (setting [Web] maxConfigSize)"))
        << r.out;
    EXPECT_TRUE(has(r.out, "2 changed, 0 unchanged, 3 failed; commit ")) << r.out;
    EXPECT_EQ(readFile(repo() / "00-1A-2B-00-00-30.ini"), "[system]\nname=thirty\n");
    EXPECT_EQ(readFile(repo() / "00-1A-2B-00-00-31.ini"), "[system]\nname=thirty-one\n");
    // The name ending in 99 would appear if files were named after the header's MAC address
    // instead of the reported one.
    for (const char* absent : {"00-1A-2B-00-00-33.ini", "00-1A-2B-00-00-34.ini", "00-1A-2B-00-00-99.ini"})
        EXPECT_FALSE(std::filesystem::exists(repo() / absent)) << absent;
    // The devices sharing a file were not asked for their configurations.
    for (const Json::Value& line : net_->recordLines()) {
        // The record also holds lines that are not web requests. Those are passed over, since the
        // pair may be searched for but not asked for a configuration.
        if (!line["web"].asBool()) continue;
        const std::string device = line["device"].asString();
        EXPECT_NE(device, "198.18.0.32");
        EXPECT_NE(device, "198.18.0.33");
    }

    // A second run: neither overwrites the other.
    r = backUpAll();
    // The three failures repeat on each run and do not count as changes, so no commit is made.
    EXPECT_TRUE(has(r.out, "0 changed, 2 unchanged, 3 failed; no commit")) << r.out;
    writeFile(stored("30"), "[system]\nname=thirty, renamed\n");
    r = backUpAll();
    EXPECT_TRUE(has(r.out, "1 changed, 1 unchanged, 3 failed; commit ")) << r.out;
    EXPECT_EQ(readFile(repo() / "00-1A-2B-00-00-30.ini"), "[system]\nname=thirty, renamed\n");
    EXPECT_EQ(readFile(repo() / "00-1A-2B-00-00-31.ini"), "[system]\nname=thirty-one\n");
    // The other device with the same header address still has its single version after three runs.
    EXPECT_EQ(versionsOf("00-1A-2B-00-00-31.ini"), 1u);
}

}  // namespace
}  // namespace nimbrel::test
