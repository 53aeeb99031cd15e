// `nimbrel upgrade` against simulated devices inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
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

constexpr const char* kUtilityPassword = "utility-pw-1";

// Three devices that take the file; one that refuses the start; one that cuts the transfer
// half-way; one that judges the file a collision; one that announces a new version after its
// reboot; one that never answers the size query; one that never finishes writing.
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
  {"ip":"198.18.0.18","mac":"00:1A:2B:00:00:09","model":"ZR-5000","misbehave":["neverFinishWriting"]}]})";

class UpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24"};
        for (int last = 10; last <= 18; ++last)
            layout.simAddresses.push_back("198.18.0." + std::to_string(last) + "/32");
        net_ = startTestNetwork(layout, kDevices);
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\nupg_t=60\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // Three chunks and a bit, of bytes no two runs share.
        firmware_ = files_.path() / "fw.rom";
        std::mt19937 random(std::random_device{}());
        std::ofstream out(firmware_, std::ios::binary);
        for (int i = 0; i < 3 * 131072 + 1000; ++i) out.put(static_cast<char>(random()));
    }

    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(110));
    }

    /// The MD5 of every whole file each device received, by device address.
    std::map<std::string, std::vector<std::string>> received() const {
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
            count += line["tcp"].asBool() && line["device"].asString() == ip && line.isMember("command") &&
                     line["command"].asInt() == command;
        }
        return count;
    }

    bool anyTcpTo(const std::string& ip) const {
        for (const Json::Value& line : net_->recordLines()) {
            if (line["tcp"].asBool() && line["device"].asString() == ip) return true;
        }
        return false;
    }

    /// The status the final table shows for a device.
    static std::string statusOf(const std::string& out, const std::string& ip) {
        const auto table = out.find("No  Model");
        if (table == std::string::npos) return {};
        std::istringstream lines(out.substr(table));
        std::string line;
        while (std::getline(lines, line)) {
            const auto at = line.find(" " + ip + " ");
            if (at == std::string::npos) continue;
            const auto mac = line.find("00:1A:2B", at);
            if (mac == std::string::npos) continue;
            const auto status = line.find_first_not_of(' ', mac + 17);
            return status == std::string::npos ? std::string() : line.substr(status);
        }
        return {};
    }

    std::string md5Of(const std::string& out) const {
        const auto at = out.find("MD5: ");
        return at == std::string::npos ? std::string() : out.substr(at + 5, 32);
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
    std::filesystem::path firmware_;
};

TEST_F(UpgradeTest, ThreeDevicesReceiveTheWholeFileAndEndOk) {
    const RunResult r =
        nimbrel({"upgrade", firmware_.string(), "198.18.0.10", "198.18.0.11", "00:1a:2b:00:00:03", "--yes"});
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
    std::ofstream(files_.path() / "nimbrel.conf") << "[ZrnSearch]\ncnt=1\ncon_t=5\nupg_t=8\n";
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.17", "198.18.0.18", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.17"), "Upgrade timeout.") << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.18"), "Upgrade timeout.") << r.out << r.err;
    // Both had the whole file: the one stuck writing was committed, the silent one never was.
    EXPECT_EQ(received().count("198.18.0.17"), 1u);
    EXPECT_EQ(received().count("198.18.0.18"), 1u);
    EXPECT_EQ(commandCount("198.18.0.17", 54), 0);
    EXPECT_EQ(commandCount("198.18.0.18", 54), 1);
}

TEST_F(UpgradeTest, FilesThatCannotBeUsedAreRefusedBeforeAnyDeviceIsContacted) {
    const auto big = files_.path() / "big.rom";
    std::ofstream(big).close();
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
    const RunResult r = nimbrel({"upgrade", firmware_.string(), "198.18.0.16", "--verify", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(statusOf(r.out, "198.18.0.16"), "OK") << r.out;
    EXPECT_NE(r.out.find("198.18.0.16  00:1A:2B:00:00:07  back, version 2.0.0"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace nimbrel::test
