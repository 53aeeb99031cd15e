// The module transfer's own rules, on a pseudo-terminal with no module behind it: a stop ends the
// wait for the module, the user hears the link's reason, and no work file outlives the transfer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "engine/module/SerialModuleTransfer.h"
#include "platform/UniqueFd.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

/// The far end of a pseudo-terminal; the tool opens `port()`.
class SilentModule {
  public:
    SilentModule() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0)
            port_ = ::ptsname(master_.get());
    }
    const std::string& port() const { return port_; }
    /// Blocks until the tool has written `count` bytes; what they were.
    std::vector<std::uint8_t> read(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd fd{master_.get(), POLLIN, 0};
            if (::poll(&fd, 1, -1) <= 0) break;
            std::uint8_t byte = 0;
            if (::read(master_.get(), &byte, 1) != 1) break;
            bytes.push_back(byte);
        }
        return bytes;
    }

  private:
    UniqueFd master_;
    std::string port_;
};

TEST(SerialModuleTransfer, AStopEndsTheWaitForTheModuleAndLeavesNoWorkFile) {
    test::TempDir temporary;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    SilentModule module;
    ASSERT_FALSE(module.port().empty());
    KestrelOptions options;
    options.longTimeoutMs = 24 * 3600 * 1000;  // only the stop can end the wait for the reset answer
    {
        SerialModuleTransfer transfer(module.port(), options);
        ::unsetenv("TMPDIR");
        transfer.startImport();
        EXPECT_EQ(module.read(2), (std::vector<std::uint8_t>{0xdc, 0x01}));  // the reset code
        EXPECT_FALSE(transfer.done());
        EXPECT_FALSE(std::filesystem::is_empty(temporary.path()));  // the work folder is there
        transfer.stop();
        EXPECT_TRUE(transfer.done());
        EXPECT_EQ(transfer.result(), SerialModuleTransfer::Result::ModuleFailed);
        EXPECT_EQ(transfer.message(), "Tessel-Module RS232 Fail: Receive reset kestrel error!");
        EXPECT_FALSE(transfer.configurationFile().has_value());
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(SerialModuleTransfer, APortThatCannotBeOpenedIsTheReasonGiven) {
    test::TempDir temporary;
    SerialModuleTransfer transfer((temporary.path() / "no-port").string());
    bool told = false;
    transfer.setDoneCallback([&told] { told = true; });
    transfer.startImport();
    EXPECT_TRUE(transfer.waitDone(-1));
    transfer.stop();  // joins, so the callback has run
    EXPECT_TRUE(told);
    EXPECT_EQ(transfer.message(), "Tessel-Module RS232 Fail: Unable to open serial port!!");
}

}  // namespace
}  // namespace nimbrel
