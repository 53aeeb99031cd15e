// Our XMODEM against lrzsz's sx and rx, over a pseudo-terminal pair that socat joins: whatever
// they send we take, whatever we send they take.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "engine/module/XmodemTransfer.h"
#include "platform/SerialPort.h"
#include "protocol/XmodemReceiver.h"
#include "protocol/XmodemSender.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using test::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t length) {
    std::mt19937 random(5);
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

/// A pseudo-terminal made by socat whose line leads to `other`: a second pseudo-terminal (handed
/// to sx as its standard input and output), or a program socat starts.
class SocatLine {
  public:
    explicit SocatLine(const std::string& other, int ptys)
        : socat_({"socat", "-d", "-d", "pty,raw,echo=0", other}, {.captureStderr = true}) {
        const std::regex announced(R"(PTY is (\S+))");
        while (static_cast<int>(names_.size()) < ptys) {
            const auto line = socat_.readLine();
            if (!line) return;
            std::smatch match;
            if (std::regex_search(*line, match, announced)) names_.push_back(match[1].str());
        }
        ready_ = true;
    }
    bool ready() const { return ready_; }
    const std::string& ours() const { return names_[0]; }
    const std::string& theirs() const { return names_[1]; }
    /// Waits until socat ends (it does when the program it started ends).
    int wait() { return socat_.wait(); }

  private:
    ChildProcess socat_;
    std::vector<std::string> names_;
    bool ready_ = false;
};

class XmodemLrzsz : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"socat", "sx", "rx"}) {
            if (!test::haveProgram(program))
                GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
        }
    }

    void openOurs(const SocatLine& line) {
        ASSERT_TRUE(line.ready());
        ASSERT_TRUE(port_.open(line.ours())) << port_.error();
        ASSERT_TRUE(port_.configure(SerialLine{}));
    }

    static void expectPaddedCopy(const Bytes& got, const Bytes& sent) {
        ASSERT_GE(got.size(), sent.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(sent.size())), sent);
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(sent.size()), got.end(),
                                [](auto b) { return b == 0x1a; }));
        EXPECT_LT(got.size() - sent.size(), 1024u);
    }

    test::TempDir dir_;
    SerialPort port_;
    WakeFd stop_;
};

TEST_F(XmodemLrzsz, WeReceiveWhatSxSends) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool crc;  // whether we ask with 'C' or only with NAK
    };
    const Case cases[] = {
        {"crc, 128-byte blocks", {}, true},
        {"crc, 1k blocks", {"-k"}, true},
        {"checksum", {}, false},
    };
    const Bytes data = randomBytes(5000);
    const auto file = dir_.path() / "sent.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocatLine line("pty,raw,echo=0", 2);
        openOurs(line);
        UniqueFd theirs(::open(line.theirs().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(theirs.valid());
        std::vector<std::string> argv{"sx", "-q", "-b"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(file.string());
        const std::string log = (dir_.path() / "sx.log").string();
        ChildProcess sx(argv, {.stdio = theirs.get(), .stderrPath = log.c_str()});
        xmodem::XmodemReceiver receiver({.crcRequests = c.crc ? 3 : 0});
        if (c.crc) {
            receiver.start();
        } else {
            receiver.timeout();  // the first request is already a NAK
        }
        std::string detail;
        EXPECT_TRUE(runXmodem(port_, receiver, stop_, detail)) << detail;
        EXPECT_EQ(sx.wait(), 0);
        EXPECT_EQ(receiver.usedCrc(), c.crc);
        expectPaddedCopy(receiver.data(), data);
        port_.close();
    }
}

TEST_F(XmodemLrzsz, RxReceivesWhatWeSend) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool use1k;
    };
    const Case cases[] = {
        {"crc, 128-byte blocks", {"-c"}, false},
        {"crc, 1k blocks", {"-c"}, true},
        {"checksum", {}, false},
    };
    const Bytes data = randomBytes(5000);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rx takes only names inside its working folder. It runs on socat's side of the line
        // rather than on a second pseudo-terminal: on exit it flushes its terminal, which on a
        // pseudo-terminal also throws away its last ACK before socat has read it.
        const std::string name = "received" + std::to_string(round++) + ".bin";
        const auto file = dir_.path() / name;
        std::string command = "SYSTEM:cd " + dir_.path().string() + " && exec rx -X -q -b";
        for (const auto& option : c.options) command += " " + option;
        command += " " + name;
        SocatLine line(command, 1);
        openOurs(line);
        xmodem::XmodemSender sender(data, {.use1k = c.use1k});
        std::string detail;
        EXPECT_TRUE(runXmodem(port_, sender, stop_, detail)) << detail;
        port_.close();
        EXPECT_EQ(line.wait(), 0);
        std::ifstream in(file, std::ios::binary);
        expectPaddedCopy(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);
    }
}

}  // namespace
}  // namespace nimbrel
