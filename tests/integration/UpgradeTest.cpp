// `nimbrel upgrade` against simulated devices inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// Runs the upgrade command against twenty simulated devices and checks both what the tool prints
// and what the devices recorded. The fixture starts the network, writes settings and makes a fresh
// firmware file; the tests then run the tool and compare its final table, its exit code and its
// stored history with the devices' own records. Settings, firmware and history share one temporary
// directory, so a later run in the same test sees what an earlier one left. The last test goes
// through a pseudo-terminal instead and rebuilds the visible screen from the raw output before
// reading it.
constexpr const char* kUtilityPassword = "utility-pw-1";

// Three devices that take the file; one that refuses the start; one that cuts the transfer
// half-way; one that judges the file a collision; one that announces a new version after its
// reboot; one that never answers the size query; one that never finishes writing; one that cuts
// only its first transfer; one already at 2.0.0; one that comes back with 3.0.0; eight plain ones.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01","model":"ZR-5000","writeSeconds":1},
  {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","model":"ZR-7000","flags":17,"writeSeconds":1,
   "logins":[{"user":"admin","password":"lusk"}]},
  {"ip":"198.18.0.12","mac":"00:1A:2B:00:00:03","model":"ZC-210","writeSeconds":1},
  {"ip":"198.18.0.13","mac":"00:1A:2B:00:00:04","model":"ZR-5000","misbehave":["refuseUpgrade"]},
  {"ip":"198.18.0.14","mac":"00:1A:2B:00:00:05","model":"ZR-5000","misbehave":["cutTransfer"]},
  {"ip":"198.18.0.15","mac":"00:1A:2B:00:00:06","model":"ZR-5000","commitCode":2111},
  {"ip":"198.18.0.16","mac":"00:1A:2B:00:00:07","model":"ZR-5000","firmware":"1.0.0","newFirmware":"2.0.0",
   "writeSeconds":1},
  {"ip":"198.18.0.17","mac":"00:1A:2B:00:00:08","model":"ZR-5000","misbehave":["noSizeAnswer"]},
  {"ip":"198.18.0.18","mac":"00:1A:2B:00:00:09","model":"ZR-5000","misbehave":["neverFinishWriting"]},
  {"ip":"198.18.0.19","mac":"00:1A:2B:00:00:10","model":"ZR-5000","misbehave":["cutFirstTransfer"]},
  {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:11","model":"ZR-5000","firmware":"2.0.0"},
  {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:12","model":"ZR-5000","firmware":"1.0.0","newFirmware":"3.0.0"},
  {"ip":"198.18.0.22","mac":"00:1A:2B:00:00:13","model":"ZR-5000"},
  {"ip":"198.18.0.23","mac":"00:1A:2B:00:00:14","model":"ZR-5000"},
  {"ip":"198.18.0.24","mac":"00:1A:2B:00:00:15","model":"ZR-5000"},
  {"ip":"198.18.0.25","mac":"00:1A:2B:00:00:16","model":"ZR-5000"},
  {"ip":"198.18.0.26","mac":"00:1A:2B:00:00:17","model":"ZR-5000"},
  {"ip":"198.18.0.27","mac":"00:1A:2B:00:00:18","model":"ZR-5000"},
  {"ip":"198.18.0.28","mac":"00:1A:2B:00:00:19","model":"ZR-5000"},
  {"ip":"198.18.0.29","mac":"00:1A:2B:00:00:20","model":"ZR-5000"}]})";

/// The lines a terminal shows after `out`: carriage return, newline, erase to the end of the line
/// (ESC[K), cursor up (ESC[nA) and erase below (ESC[J) as a terminal does them.
std::vector<std::string> screenOf(const std::string& out) {
    // There is at least one line, and `row` stays a valid index: cursor up stops at 0, ESC[J keeps
    // `row + 1` lines, and a newline past the end adds one.
    std::vector<std::string> lines(1);
    std::size_t row = 0;
    std::size_t column = 0;
    // Anchored with ^, so a match starts exactly at the escape byte under the cursor and not at a
    // later sequence in the same slice.
    static const std::regex escape("^\x1b\\[([0-9]*)([A-Za-z])");
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::smatch m;
        // A slice of 16 characters is enough for the short sequences handled here and avoids
        // copying the rest of the output for each byte.
        const std::string rest = out.substr(i, 16);
        if (out[i] == '\x1b' && std::regex_search(rest, m, escape)) {
            // A missing count means 1, as on a real terminal: ESC[A from row 3 goes to row 2,
            // ESC[2A from row 3 to row 1, and ESC[5A from row 3 stops at row 0.
            const std::size_t n = m[1].length() > 0 ? std::stoul(m[1]) : 1;
            const char command = m[2].str()[0];
            if (command == 'A') row = row >= n ? row - n : 0;
            // Cuts the line at the cursor. The `min` matters when the cursor stands beyond the end
            // of the text: without it the resize would lengthen the line with null characters.
            if (command == 'K' || command == 'J') lines[row].resize(std::min(lines[row].size(), column));
            if (command == 'J') lines.resize(row + 1);
            // The loop's own `++i` takes the last step. For ESC[K, three characters long, this
            // adds 2 and the loop 1, so reading goes on just after the K.
            i += static_cast<std::size_t>(m[0].length()) - 1;
        } else if (out[i] == '\r') {
            column = 0;
        } else if (out[i] == '\n') {
            column = 0;
            // After a cursor up the rows below still exist, so a newline moves onto the next old
            // row and keeps its text; a row is added just when the cursor leaves the last one.
            if (++row == lines.size()) lines.emplace_back();
        } else {
            std::string& line = lines[row];
            // Text overwrites what stood there, character by character. So a short line written
            // over a longer one leaves the old tail visible unless the tool erased it, which is
            // what the terminal test looks for.
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = out[i];
        }
    }
    return lines;
}

// The result of one `runOnTerminal` call. `exitCode` stays -1 if the fork failed, and
// `interrupted` turns true once the Ctrl-C byte has really been written, so a test can tell a
// cancelled run from one that ended too early.
struct TerminalRun {
    int exitCode = -1;
    bool interrupted = false;
    std::string out;  // as the terminal received it, the echo of what was typed included
};

/// Runs `argv` in the tool's namespace on a pseudo-terminal: `typed` goes in at once, Ctrl-C once
/// the output shows `interruptOn` (if given). Killed after a minute.
TerminalRun runOnTerminal(const TestNetwork& net, const std::vector<std::string>& argv,
                          const std::string& typed, const std::optional<std::string>& interruptOn) {
    std::vector<std::string> full{"ip", "netns", "exec", net.namespaceName(TestNetwork::Side::Tool)};
    full.insert(full.end(), argv.begin(), argv.end());
    // These pointers refer into the strings of `full`, which must not change or go away before
    // `execvp`. The closing null pointer is how `execvp` finds the end of the list.
    std::vector<char*> args;
    for (std::string& arg : full) args.push_back(arg.data());
    args.push_back(nullptr);
    int master = -1;
    // `forkpty` makes the new pseudo-terminal the child's controlling terminal and its standard
    // streams. The tool therefore sees a real terminal, and a Ctrl-C byte written to `master`
    // reaches it as SIGINT.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    // `execvp` comes back only when it fails. `_exit` then ends the child at once, so the copied
    // test process runs no exit handlers and no further tests; 127 is the shell's code for a
    // command that could not be run.
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    // The terminal holds the typed text until the program reads it, so there is no need to wait
    // for a prompt.
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // The wait is limited to 200 ms so that the deadline below is checked even while the
        // program prints nothing.
        if (::poll(&fd, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            // On Linux a read from the master fails with EIO once the other side is closed, rather
            // than returning 0, so both results count as the end.
            if (got <= 0) break;  // the child's side closed: it ended
            run.out.append(buffer, static_cast<std::size_t>(got));
        }
        // Searches all output so far and not just the last read, because the marker may arrive
        // split over two reads. The flag makes sure Ctrl-C is sent once; if the write fails, the
        // next round tries again.
        if (interruptOn && !run.interrupted && run.out.find(*interruptOn) != std::string::npos) {
            run.interrupted = ::write(master, "\x03", 1) == 1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // Leaves the loop but not the function: the killed child must still be reaped and the
            // master closed below.
            ADD_FAILURE() << "still running after a minute:\n" << run.out;
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A death by signal is reported as a shell does it: SIGKILL (9) gives 137, SIGINT (2) gives
    // 130.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Fixture for all tests here. GoogleTest builds a new object for each test, so network, directory,
// firmware and history start afresh and no test depends on another.
class UpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24"};
        // These must cover the addresses in `kDevices`: 10 to 29 gives its twenty devices. A
        // device added there needs its address here too.
        for (int last = 10; last <= 29; ++last)
            layout.simAddresses.push_back("198.18.0." + std::to_string(last) + "/32");
        net_ = startTestNetwork(layout, kDevices);
        // `tool()` dereferences `net_`, so nothing below may run without a network.
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\nupg_t=60\n");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on
        // half-made settings.
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // Three chunks and a bit, of bytes no two runs share.
        firmware_ = files_.path() / "fw.rom";
        std::mt19937 random(std::random_device{}());
        std::ofstream out(firmware_, std::ios::binary);
        // That is 394216 bytes. The cast keeps the low byte of each random number, and the
        // stream's destructor writes out the rest of the file when SetUp returns, before a test
        // hands it to the tool.
        for (int i = 0; i < 3 * 131072 + 1000; ++i) out.put(static_cast<char>(random()));
    }

    // Builds a new object for each call, but always on the same directory, which is why
    // `history()` can read what an earlier run in the same test stored.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(110));
    }

    /// The MD5 of every whole file each device received, by device address.
    std::map<std::string, std::vector<std::string>> received() const {
        // A device that got no whole file has no key at all, and one that got the file twice has
        // two entries. Comparing with a one-element vector therefore also proves that the file
        // arrived exactly once.
        std::map<std::string, std::vector<std::string>> out;
        for (const Json::Value& line : net_->recordLines()) {
            if (line.isMember("firmware"))
                out[line["device"].asString()].push_back(line["firmware"]["md5"].asString());
        }
        return out;
    }

    int commandCount(const std::string& ip, int command) const {
        int count = 0;
        for (const Json::Value& line : net_->recordLines()) {
            // Adds 1 for each record that meets all conditions. Without the `isMember` test, a
            // record with no command would read as command 0, since jsoncpp turns a null value
            // into 0.
            count += line["tcp"].asBool() && line["device"].asString() == ip && line.isMember("command") &&
                     line["command"].asInt() == command;
        }
        return count;
    }

    // Looks at TCP records alone, so a device that merely showed up in a search still counts as
    // not contacted.
    bool anyTcpTo(const std::string& ip) const {
        for (const Json::Value& line : net_->recordLines()) {
            if (line["tcp"].asBool() && line["device"].asString() == ip) return true;
        }
        return false;
    }

    /// The status the final table shows for a device.
    static std::string statusOf(const std::string& out, const std::string& ip) {
        // Starts at the table's header, because progress lines above it can name the same address
        // and MAC.
        const auto table = out.find("No  Model");
        if (table == std::string::npos) return {};
        std::istringstream lines(out.substr(table));
        std::string line;
        while (std::getline(lines, line)) {
            const auto at = line.find(" " + ip + " ");
            if (at == std::string::npos) continue;
            const auto mac = line.find("00:1A:2B", at);
            if (mac == std::string::npos) continue;
            // A MAC is 17 characters long. If "  1  Disable upload" follows it, `attempts` lands
            // on the 1, `gap` on the space after it and `status` on the D; the result runs to the
            // end of the line, so a status of several words stays whole.
            const auto attempts = line.find_first_not_of(' ', mac + 17);  // then the status
            const auto gap = line.find(' ', attempts);
            const auto status = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
            return status == std::string::npos ? std::string() : line.substr(status);
        }
        return {};
    }

    /// The attempts the final table shows for a device.
    static int attemptsOf(const std::string& out, const std::string& ip) {
        // Gives -1 if there is no table or no row for the device, which no expected count can
        // equal.
        const auto table = out.find("No  Model");
        if (table == std::string::npos) return -1;
        std::istringstream lines(out.substr(table));
        std::string line;
        while (std::getline(lines, line)) {
            const auto at = line.find(" " + ip + " ");
            if (at == std::string::npos) continue;
            std::istringstream words(line.substr(line.find("00:1A:2B", at) + 17));
            int attempts = -1;
            words >> attempts;
            return attempts;
        }
        return -1;
    }

    /// The history as `upgrade history --json` prints it, newest first.
    std::vector<Json::Value> history(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"upgrade", "history", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = nimbrel(args);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks need a function that returns
        // void.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<Json::Value> out;
        std::istringstream lines(r.out);
        std::string line;
        // Each line is a JSON document of its own. Lines that do not parse are left out, so
        // callers check the number of entries before they rely on one.
        while (std::getline(lines, line)) {
            Json::Value value;
            std::istringstream one(line);
            if (Json::parseFromStream(Json::CharReaderBuilder(), one, &value, nullptr)) out.push_back(value);
        }
        return out;
    }

    std::string md5Of(const std::string& out) const {
        // The label is 5 characters and an MD5 in hex 32. Without the label the result is empty,
        // so the first test checks the length before it compares digests.
        const auto at = out.find("MD5: ");
        return at == std::string::npos ? std::string() : out.substr(at + 5, 32);
    }

    // Members are destroyed in reverse order, so the directory goes before the network does.
    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
    std::filesystem::path firmware_;
};

TEST_F(UpgradeTest, ThreeDevicesReceiveTheWholeFileAndEndOk) {
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.10", "198.18.0.11",
                                 "00:1a:2b:00:00:03", "--any-model", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string md5 = md5Of(r.out);
    ASSERT_EQ(md5.size(), 32u) << r.out;
    const auto files = received();
    for (const char* ip : {"198.18.0.10", "198.18.0.11", "198.18.0.12"}) {
        EXPECT_EQ(statusOf(r.out, ip), "OK") << ip << "\n" << r.out;
        ASSERT_EQ(files.count(ip), 1u) << ip;
        EXPECT_EQ(files.at(ip), std::vector<std::string>{md5}) << ip;
    }
    EXPECT_FALSE(anyTcpTo("198.18.0.13")) << "a device not named was contacted";
}

// One success among failures still gives exit code 1, and the healthy device must end OK whatever
// happens to the others.
TEST_F(UpgradeTest, RefusedCutAndRejectedDevicesFailEachWithItsOwnStatus) {
    const RunResult r = nimbrel(
        {"upgrade", firmware_.string(), "198.18.0.10", "198.18.0.13", "198.18.0.14", "198.18.0.15", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    struct Case {
        const char* ip;
        const char* status;
    };
    for (const Case c :
         {Case{"198.18.0.10", "OK"}, Case{"198.18.0.13", "Disable upload"},
          Case{"198.18.0.14", "Connection is terminated."}, Case{"198.18.0.15", "Collision error."}}) {
        EXPECT_EQ(statusOf(r.out, c.ip), c.status) << c.ip << "\n" << r.out << r.err;
    }
    const auto files = received();
    EXPECT_EQ(files.count("198.18.0.13"), 0u) << "the refusing device was sent the file";
    EXPECT_EQ(files.count("198.18.0.14"), 0u) << "the cut transfer arrived whole";
}

TEST_F(UpgradeTest, DevicesThatStopAnsweringOrNeverFinishEndWithTheWholeUpgradeTimeout) {
    // Replaces the settings from SetUp, changing just `upg_t` from 60 to 8 so that the test does
    // not wait long. The temporary stream is closed at the end of this statement, before the tool
    // starts.
    std::ofstream(files_.path() / "nimbrel.conf") << "[ZrnSearch]\ncnt=1\ncon_t=5\nupg_t=8\n";
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.17", "198.18.0.18", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.17"), "Upgrade timeout.") << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.18"), "Upgrade timeout.") << r.out << r.err;
    // Both had the whole file: the one stuck writing was committed, the silent one never was.
    EXPECT_EQ(received().count("198.18.0.17"), 1u);
    // `count` on the map says that at least one whole file came, not how many.
    EXPECT_EQ(received().count("198.18.0.18"), 1u);
    EXPECT_EQ(commandCount("198.18.0.17", 54), 0);
    EXPECT_EQ(commandCount("198.18.0.18", 54), 1);
}

TEST_F(UpgradeTest, FilesThatCannotBeUsedAreRefusedBeforeAnyDeviceIsContacted) {
    const auto big = files_.path() / "big.rom";
    std::ofstream(big).close();
    // 0x80000000 is 2^31 bytes, exactly 2 GiB, and so the smallest size that breaks the "smaller
    // than 2 GiB" rule. `resize_file` needs an existing file, hence the empty one made first.
    std::filesystem::resize_file(big, 0x80000000ULL);  // sparse: no disk space taken
    const auto unreadable = files_.path() / "unreadable.rom";
    std::ofstream(unreadable) << "x";
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    struct Case {
        std::string file;
        std::string says;
    };
    std::vector<Case> cases{{(files_.path() / "missing.rom").string(), "File does not exist."},
                            {big.string(), "smaller than 2 GiB"},
                            {files_.path().string(), "not a regular file"}};
    // Root reads whatever the permissions say; the case means something only for other users.
    if (::geteuid() != 0) cases.push_back({unreadable.string(), "cannot be read"});
    for (const Case& c : cases) {
        const RunResult r = nimbrel({"upgrade", c.file, "198.18.0.10", "--yes"});
        EXPECT_EQ(r.exitCode, 1) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
    }
    // Not even a search went out.
    EXPECT_TRUE(net_->recordLines().empty());
}

TEST_F(UpgradeTest, VerifyReportsTheVersionTheDeviceAnnouncesAfterItsReboot) {
    const RunResult r =
        nimbrel({"upgrade", firmware_.string(), "198.18.0.16", "--verify", "--reboot-wait", "2", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.16"), "OK") << r.out;
    EXPECT_NE(r.out.find("198.18.0.16  00:1A:2B:00:00:07  back, version 2.0.0"), std::string::npos) << r.out;
}

TEST_F(UpgradeTest, ACutTransferIsTriedAgainAndARefusalNever) {
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.19", "198.18.0.13", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.19"), "OK") << r.out << r.err;
    EXPECT_EQ(attemptsOf(r.out, "198.18.0.19"), 2) << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.13"), "Disable upload") << r.out;
    EXPECT_EQ(attemptsOf(r.out, "198.18.0.13"), 1) << r.out;
    EXPECT_EQ(commandCount("198.18.0.19", 50), 2);
    EXPECT_EQ(commandCount("198.18.0.13", 50), 1);
    EXPECT_EQ(received().at("198.18.0.19"), std::vector<std::string>{md5Of(r.out)});

    // One line per device, with what the table showed.
    const auto lines = history();
    ASSERT_EQ(lines.size(), 2u);
    for (const Json::Value& line : lines) {
        const bool cut = line["ip"].asString() == "198.18.0.19";
        EXPECT_EQ(line["attempts"].asInt(), cut ? 2 : 1) << line;
        EXPECT_EQ(line["stateText"].asString(), cut ? "OK" : "Disable upload") << line;
        EXPECT_EQ(line["md5"].asString(), md5Of(r.out));
        EXPECT_EQ(line["file"].asString(), "fw.rom");
        EXPECT_EQ(line["versionBefore"].asString(), "1.0.0");
    }
    // The audit trail names the upgrade, its file and its outcome.
    const RunResult audit = nimbrel({"log", "--device", "198.18.0.19", "--json"});
    ASSERT_EQ(audit.exitCode, 0) << audit.err;
    Json::Value changes;
    ASSERT_TRUE(Json::Reader().parse(audit.out, changes)) << audit.out;
    ASSERT_EQ(changes.size(), 1u) << audit.out;
    EXPECT_EQ(changes[0]["action"].asString(), "upgrade");
    EXPECT_EQ(changes[0]["outcome"].asString(), "OK");
    EXPECT_NE(changes[0]["detail"].asString().find("fw.rom"), std::string::npos) << audit.out;
    EXPECT_NE(changes[0]["detail"].asString().find("attempts 2"), std::string::npos) << audit.out;
    // Without retries the cut is final.
    const RunResult once = nimbrel({"upgrade", firmware_.string(), "198.18.0.14", "--retries", "0", "--yes"});
    EXPECT_EQ(statusOf(once.out, "198.18.0.14"), "Connection is terminated.") << once.out;
    EXPECT_EQ(commandCount("198.18.0.14", 50), 1);
    const auto newest = history({"00:1a:2b:00:00:05"});
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0]["stateText"].asString(), "Connection is terminated.");
    EXPECT_GE(newest[0]["state"].asInt(), 128) << "a failure state";
    EXPECT_EQ(history().front()["ip"].asString(), "198.18.0.14") << "not newest first";
}

TEST_F(UpgradeTest, OnceTheFailureBudgetIsSpentNoFurtherDeviceStarts) {
    // The refusal comes while the first ten transfer; the eleventh never starts.
    std::vector<std::string> args{"upgrade", firmware_.string(), "198.18.0.13"};
    for (int last = 22; last <= 29; ++last) args.push_back("198.18.0." + std::to_string(last));
    for (const char* ip : {"198.18.0.10", "198.18.0.12"}) args.emplace_back(ip);
    for (const char* word : {"--max-failures", "1", "--any-model", "--yes"}) args.emplace_back(word);
    const RunResult r = nimbrel(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.13"), "Disable upload") << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.10"), "OK") << r.out << r.err;  // under way: it finishes
    EXPECT_EQ(statusOf(r.out, "198.18.0.12"), "Not started") << r.out;
    EXPECT_FALSE(anyTcpTo("198.18.0.12"));
    EXPECT_EQ(history({"198.18.0.12"}).at(0)["stateText"].asString(), "Not started");
}

TEST_F(UpgradeTest, AFailureBudgetThatEndsADevicesRetriesSaysSo) {
    const RunResult r = nimbrel(
        {"upgrade", firmware_.string(), "198.18.0.14", "--max-failures", "1", "--retries", "2", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.14"), "Connection is terminated.") << r.out;
    EXPECT_EQ(attemptsOf(r.out, "198.18.0.14"), 1) << r.out;
    EXPECT_EQ(commandCount("198.18.0.14", 50), 1);
    EXPECT_NE(r.out.find("198.18.0.14  00:1A:2B:00:00:05  not tried again: 1 device(s) failed, the failure "
                         "budget (--max-failures 1) is spent"),
              std::string::npos)
        << r.out;
}

TEST_F(UpgradeTest, ASelectionOfSeveralModelsIsRefusedUnlessOneModelIsChosen) {
    // Every device the search finds: three models, refused before any device is contacted.
    RunResult r = nimbrel({"upgrade", firmware_.string(), "--all", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("different models (ZC-210 (1), ZR-5000 (18), ZR-7000 (1)); choose one with --model"),
              std::string::npos)
        << r.err;
    for (int last = 10; last <= 29; ++last)
        EXPECT_FALSE(anyTcpTo("198.18.0." + std::to_string(last))) << last;
    EXPECT_TRUE(history().empty());

    // One model chosen: only its device is upgraded, the others are named as left out.
    r = nimbrel({"upgrade", firmware_.string(), "--all", "--model", "ZR-7000", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.11"), "OK") << r.out;
    EXPECT_NE(r.out.find("Left out, not of model ZR-7000: 19 device(s) (ZC-210 (1), ZR-5000 (18))."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(anyTcpTo("198.18.0.10"));
    EXPECT_FALSE(anyTcpTo("198.18.0.12"));
    EXPECT_EQ(received().count("198.18.0.11"), 1u);

    r = nimbrel({"upgrade", firmware_.string(), "--all", "--model", "ZX-1", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no device of model ZX-1"), std::string::npos) << r.err;
}

TEST_F(UpgradeTest, DevicesAlreadyAtTheVersionAreSkippedAndNotCountedAsFailures) {
    const RunResult r = nimbrel(
        {"upgrade", firmware_.string(), "198.18.0.20", "198.18.0.10", "--skip-version", "2.0.0", "--yes"});
    // A skipped device leaves the exit code at 0, unlike one that was "Not started" after a
    // failure.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.20"), "already at 2.0.0") << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.10"), "OK") << r.out;
    EXPECT_FALSE(anyTcpTo("198.18.0.20"));
}

TEST_F(UpgradeTest, ADryRunPrintsThePlanAndSendsNothing) {
    const RunResult r =
        nimbrel({"upgrade", firmware_.string(), "198.18.0.10", "198.18.0.21", "198.18.0.20", "198.18.0.11",
                 "--canary-device", "198.18.0.21", "--skip-version", "2.0.0", "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto canaries = r.out.find("Canaries (1)");
    const auto group = r.out.find("Group 1:");
    const auto skipped = r.out.find("Skipped (1):");
    ASSERT_NE(canaries, std::string::npos) << r.out;
    ASSERT_NE(group, std::string::npos) << r.out;
    ASSERT_NE(skipped, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("198.18.0.21", canaries), group) << r.out;
    EXPECT_LT(r.out.find("198.18.0.10", group), r.out.find("198.18.0.11", group)) << "list order";
    EXPECT_NE(r.out.find("198.18.0.20  00:1A:2B:00:00:11  already at 2.0.0", skipped), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("different models: ZR-5000 (3), ZR-7000 (1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Without --model MODEL or --any-model the upgrade itself is refused."),
              std::string::npos)
        << r.out;
    for (const char* ip : {"198.18.0.10", "198.18.0.11", "198.18.0.20", "198.18.0.21"})
        EXPECT_FALSE(anyTcpTo(ip)) << ip;
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(UpgradeTest, AFailedCanaryLeavesTheRestNotStarted) {
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.10", "198.18.0.13", "198.18.0.12",
                                 "--canary-device", "198.18.0.13", "--any-model", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.13"), "Disable upload") << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.10"), "Not started") << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.12"), "Not started") << r.out;
    EXPECT_FALSE(anyTcpTo("198.18.0.10"));
    EXPECT_FALSE(anyTcpTo("198.18.0.12"));
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(UpgradeTest, ACanaryThatComesBackWithANewVersionLetsTheRestGo) {
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.21", "198.18.0.10", "--canary", "1",
                                 "--reboot-wait", "2", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("198.18.0.21  00:1A:2B:00:00:12  back, version 3.0.0"), std::string::npos) << r.out;
    EXPECT_EQ(statusOf(r.out, "198.18.0.10"), "OK") << r.out;
    // The canary's phase ended before the rest began.
    const auto rest = r.out.find("the rest (1)");
    ASSERT_NE(rest, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("back, version 3.0.0"), rest) << r.out;
    const auto canary = history({"198.18.0.21"});
    ASSERT_EQ(canary.size(), 1u);
    EXPECT_EQ(canary[0]["versionAfter"].asString(), "3.0.0");
}

TEST_F(UpgradeTest, ADeviceBackWithItsOldVersionFailsTheVerify) {
    const RunResult r =
        nimbrel({"upgrade", firmware_.string(), "198.18.0.10", "--verify", "--reboot-wait", "2", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("198.18.0.10  00:1A:2B:00:00:01  back, version 1.0.0: version unchanged"),
              std::string::npos)
        << r.out;
}

TEST_F(UpgradeTest, OnATerminalTheLiveLinesGiveWayCleanlyToWhatStays) {
    // `runOnTerminal` does not go through `NimbrelTool::run`, so the program path, data directory,
    // settings file and password option are spelled out here.
    const std::vector<std::string> common{
        NIMBREL_CLI_PATH,   "--data-dir", files_.path().string(), "--config", tool().settingsFile().string(),
        "--password-stdin", "upgrade"};
    const std::string password = std::string(kUtilityPassword) + "\n";

    // A whole upgrade: the "file sent" line stays above the final table.
    std::vector<std::string> args = common;
    args.insert(args.end(), {firmware_.string(), "198.18.0.10", "--yes"});
    TerminalRun run = runOnTerminal(*net_, args, password, std::nullopt);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The raw output still holds every live line that was later erased, so the checks read the
    // rebuilt screen.
    std::vector<std::string> screen = screenOf(run.out);
    std::string shown;
    for (const std::string& line : screen) shown += line + "\n";
    const auto table = shown.find("No  Model");
    const auto sent = shown.find("198.18.0.10  00:1A:2B:00:00:01  file sent in ");
    EXPECT_NE(sent, std::string::npos) << shown;
    EXPECT_LT(sent, table) << shown;
    EXPECT_EQ(statusOf(shown, "198.18.0.10"), "OK") << shown;

    // Ctrl-C during the transfer (8 MiB: seconds at the 50 ms pause): the terminal's "^C" echo
    // leaves no fragment of the erased live lines, and each device says it was cancelled.
    const auto big = files_.path() / "big.rom";
    {
        std::ofstream out(big, std::ios::binary);
        // A repeatable pattern is enough, as no digest is checked here. The largest `i * 7` is
        // about 58.7 million, well inside an int. The block closes the file before the tool opens
        // it.
        for (int i = 0; i < 8 * 1024 * 1024; ++i) out.put(static_cast<char>(i * 7 + i / 4099));
    }
    args = common;
    args.insert(args.end(), {big.string(), "198.18.0.22", "198.18.0.23", "--yes"});
    run = runOnTerminal(*net_, args, password, "Transmit: ");
    // Fatal, because the checks below mean nothing if the transfer ended before Ctrl-C was sent.
    ASSERT_TRUE(run.interrupted) << run.out;
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(run.exitCode, 130) << run.out;
    screen = screenOf(run.out);
    shown.clear();
    for (const std::string& line : screen) shown += line + "\n";
    EXPECT_NE(std::find(screen.begin(), screen.end(), "Cancelled."), screen.end()) << shown;
    for (const std::string& line : screen) {
        // A line may lack the word, but where it occurs it must stand at the very start; anything
        // before it would be left over from "^C" or a live line.
        EXPECT_TRUE(line.find("Cancelled.") == std::string::npos || line.rfind("Cancelled.", 0) == 0)
            << "a fragment before \"Cancelled.\": " << line;
    }
    EXPECT_EQ(statusOf(shown, "198.18.0.22"), "Cancelled") << shown;
    EXPECT_EQ(statusOf(shown, "198.18.0.23"), "Cancelled") << shown;
}

}  // namespace
}  // namespace nimbrel::test
