#include <gtest/gtest.h>

#include "engine/discovery/SearchManager.h"
#include "support/EditIdentity.h"
#include "support/PrivateNetns.h"

namespace nimbrel {
namespace {

// Lines of `ip` output that mention the pinned device.
std::string linesFor(const std::vector<std::string>& argv) {
    const auto ran = test::runCommand(argv);
    std::string lines;
    std::size_t start = 0;
    while (start < ran.out.size()) {
        // On a last line without a newline, find gives npos and min takes the output's size
        // instead; start then lies past the end and the loop stops.
        const auto end = std::min(ran.out.find('\n', start), ran.out.size());
        const std::string line = ran.out.substr(start, end - start);
        if (line.starts_with("198.18.5.10 ")) lines += line + '\n';
        start = end + 1;
    }
    return lines;
}

TEST(DevicePath, PinnedEntriesAppearAndVanishInTheNamespace) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        SearchManager manager(Settings{}, std::make_unique<LinuxNetworkSystem>());
        check.expect(manager.refreshAddressTable(), "address table");
        ZrnDevice device(manager.settings());
        test::editIdentity(device, [](DeviceIdentity& id) {
            id.ipAddress = "198.18.5.10";  // another subnet, answered through 198.18.0.1
            id.hostIp = "198.18.0.1";
            id.deviceMac = {0x02, 0x00, 0x00, 0x00, 0x05, 0x0a};
        });

        check.expect(manager.setDevicePath(device, PathAction::Add) == 0, "add");
        const auto neigh = linesFor({"ip", "neigh", "show"});
        const auto route = linesFor({"ip", "route", "show"});
        check.expect(neigh.find("lladdr 02:00:00:00:05:0a PERMANENT") != std::string::npos,
                     "neighbour: " + neigh);
        check.expect(route.find("dev dummy0") != std::string::npos &&
                         route.find("src 198.18.0.1") != std::string::npos,
                     "route: " + route);

        check.expect(manager.setDevicePath(device, PathAction::Remove) == 0, "remove");
        check.expect(linesFor({"ip", "neigh", "show"}).empty(), "neighbour left behind");
        check.expect(linesFor({"ip", "route", "show"}).empty(), "route left behind");
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

}  // namespace
}  // namespace nimbrel
