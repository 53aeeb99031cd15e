/*
 * Exercises the neighbour and host-route calls against dummy0 in a private network namespace and
 * compares what the kernel then holds, as ip prints it, with expected text. Each test runs its
 * body through runInPrivateNetns, gathers failed checks in a Checks object and returns them as the
 * run's report. The body looks up dummy0's index first, because the calls under test name
 * interfaces by index. Outside the namespace the test skips if none could be set up, and otherwise
 * fails with the report.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/NetlinkRoutes.h"
#include "platform/UniqueFd.h"
#include "support/PrivateNetns.h"

namespace nimbrel {
namespace {

// The first octet sits in the top byte: 0xC6 is 198, 0x12 is 18, 0x05 is 5 and 0x0A is 10. Adding
// to the constant therefore moves to later addresses, which the batch test relies on.
constexpr std::uint32_t kDevice = 0xC612050Au;  // 198.18.5.10
constexpr std::uint32_t kLocal = 0xC6120001u;   // 198.18.0.1, dummy0's address
// Also spelled out in the expected route lines, so both have to change together.
constexpr std::uint32_t kMetric = 276;
// Positive, so unlike 0 and -1 it has the form of a real index; the private namespace must not
// hold an interface with it.
constexpr int kNoSuchInterface = 999999;

// The lines `ip` prints for 198.18.5.10, without the trailing blanks it leaves.
std::string shown(const std::vector<std::string>& argv) {
    const auto ran = test::runCommand(argv);
    // This text equals no expected line and is not empty, so a failed ip run fails the comparison
    // and also the checks for no entries.
    if (ran.status != 0) return "(ip failed: " + ran.err + ")";
    std::string lines;
    for (std::size_t start = 0; start < ran.out.size();) {
        auto end = ran.out.find('\n', start);
        // A last line without a newline ends at the end of the output; start then becomes size + 1
        // and the loop stops.
        if (end == std::string::npos) end = ran.out.size();
        std::string line = ran.out.substr(start, end - start);
        // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        // The blank after the address keeps out longer ones that begin the same way, such as a
        // last octet of 100.
        if (line.starts_with("198.18.5.10 ")) lines += line + '\n';
        start = end + 1;
    }
    return lines;
}

std::string neighbours() {
    return shown({"ip", "neigh", "show"});
}
// Reads the main table alone, so a route put into another table counts as absent here.
std::string routes() {
    return shown({"ip", "route", "show", "table", "main"});
}

TEST(NetlinkRoutes, PinsAndUnpinsADeviceInAPrivateNamespace) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        const int index = test::linkIndex("dummy0");
        // expect() hands back its condition, so the body can stop here when the later steps would
        // have no interface to work on.
        if (!check.expect(index > 0, "no index for dummy0")) return check.failures();

        check.expect(addNeighbour(index, kDevice, MacAddress{2, 0, 0, 0, 5, 0x0b}) == 0, "first add");
        // The second add has a different last MAC byte, 0a after 0b, and must replace the first
        // entry instead of failing because one exists.
        check.expect(addNeighbour(index, kDevice, MacAddress{2, 0, 0, 0, 5, 0x0a}) == 0, "second add");
        check.expect(neighbours() == "198.18.5.10 dev dummy0 lladdr 02:00:00:00:05:0a PERMANENT\n",
                     "neighbours after add: " + neighbours());

        check.expect(replaceHostRoute(kDevice, kLocal, index, kMetric) == 0, "first route");
        // Repeating the same route must succeed and still leave one line, since the whole filtered
        // output is compared.
        check.expect(replaceHostRoute(kDevice, kLocal, index, kMetric) == 0, "second route");
        check.expect(routes() == "198.18.5.10 dev dummy0 proto static scope link src 198.18.0.1 metric 276\n",
                     "routes after replace: " + routes());

        check.expect(deleteNeighbour(index, kDevice) == 0, "delete neighbour");
        check.expect(deleteHostRoute(kDevice, index, kMetric) == 0, "delete route");
        check.expect(neighbours().empty(), "neighbours after delete: " + neighbours());
        check.expect(routes().empty(), "routes after delete: " + routes());
        // Deleting what is already gone reports -1, not success.
        check.expect(deleteNeighbour(index, kDevice) == -1, "second neighbour delete succeeded");
        check.expect(deleteHostRoute(kDevice, index, kMetric) == -1, "second route delete succeeded");
        return check.failures();
    });
    // GTEST_SKIP returns from the test, so a machine that cannot give a namespace does not reach
    // the check below.
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

TEST(NetlinkRoutes, RefusesAMissingInterfaceAndKeepsWhatIsPinned) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        const int index = test::linkIndex("dummy0");
        const MacAddress mac{2, 0, 0, 0, 5, 0x0a};
        // The route is tried only once the neighbour is in, and both must exist for the later
        // comparison to mean anything.
        const bool pinned =
            addNeighbour(index, kDevice, mac) == 0 && replaceHostRoute(kDevice, kLocal, index, kMetric) == 0;
        if (!check.expect(pinned, "could not pin on dummy0")) return check.failures();
        const std::string before = neighbours() + routes();

        for (const int bad : {kNoSuchInterface, 0, -1}) {
            const std::string at = " on index " + std::to_string(bad);
            check.expect(addNeighbour(bad, kDevice, mac) == -1, "neighbour added" + at);
            check.expect(replaceHostRoute(kDevice, kLocal, bad, kMetric) == -1, "route added" + at);
            check.expect(deleteNeighbour(bad, kDevice) == -1, "neighbour deleted" + at);
            check.expect(deleteHostRoute(kDevice, bad, kMetric) == -1, "route deleted" + at);
        }
        // Metric 277 matches no route here, so the delete must fail and leave the route with 276
        // alone.
        check.expect(deleteHostRoute(kDevice, index, kMetric + 1) == -1, "route deleted with another metric");
        check.expect(neighbours() + routes() == before, "pinned entries changed: " + neighbours() + routes());
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

TEST(NetlinkRoutes, ABatchGivesEachChangeItsOwnResultAndGoesOnPastAFailure) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        const int index = test::linkIndex("dummy0");
        using Kind = PathChange::Kind;
        const MacAddress mac{2, 0, 0, 0, 5, 0x0a};
        // The fields are kind, interface index, device, MAC, local address and metric; those left
        // off the end take their defaults.
        const std::vector<PathChange> changes{
            {Kind::DeleteNeighbour, index, kDevice},  // nothing there yet
            {Kind::AddNeighbour, index, kDevice, mac},
            {Kind::AddNeighbour, kNoSuchInterface, kDevice, mac},
            {Kind::AddNeighbour, 0, kDevice, mac},  // never sent
            {Kind::ReplaceRoute, index, kDevice, {}, kLocal, kMetric},
            {Kind::DeleteRoute, index, kDevice, {}, 0, kMetric + 1},
        };
        // Results stand in the order of the changes. The 0 in fifth place shows that the route
        // went in after two failed adds, and the final -1 comes from asking for metric 277.
        check.expect(applyPathChanges(changes) == std::vector<int>{-1, 0, -1, -1, 0, -1}, "results");
        check.expect(neighbours() == "198.18.5.10 dev dummy0 lladdr 02:00:00:00:05:0a PERMANENT\n",
                     "neighbours: " + neighbours());
        check.expect(routes() == "198.18.5.10 dev dummy0 proto static scope link src 198.18.0.1 metric 276\n",
                     "routes: " + routes());

        // More changes than one exchange carries.
        std::vector<PathChange> many;
        // Adding 256 raises the third octet from 5 to 6, so the last octets run from 10 to 49 and
        // the entry pinned above is not touched.
        for (std::uint32_t n = 0; n < 40; ++n)
            many.push_back({Kind::AddNeighbour, index, kDevice + 256 + n, mac});
        check.expect(applyPathChanges(many) == std::vector<int>(40, 0), "many added");
        // shown() would drop these lines, as it keeps only those of the one device, so the raw
        // output is counted.
        const auto listed = test::runCommand({"ip", "neigh", "show", "to", "198.18.6.0/24"});
        check.expect(std::count(listed.out.begin(), listed.out.end(), '\n') == 40, "listed: " + listed.out);
        for (PathChange& change : many) change.kind = Kind::DeleteNeighbour;
        check.expect(applyPathChanges(many) == std::vector<int>(40, 0), "many deleted");
        const auto left = test::runCommand({"ip", "neigh", "show", "to", "198.18.6.0/24"});
        check.expect(left.out.empty(), "left: " + left.out);
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

TEST(NetlinkRoutes, ARequestGoesToTheNamespaceTheThreadIsInNow) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        const int index = test::linkIndex("dummy0");
        // A network namespace belongs to a thread, hence thread-self. The open descriptor is also
        // the way back after unshare().
        const UniqueFd first(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        if (!check.expect(first && addNeighbour(index, kDevice, MacAddress{2, 0, 0, 0, 5, 0x0a}) == 0,
                          "could not pin in the first namespace")) {
            return check.failures();
        }
        if (!check.expect(::unshare(CLONE_NEWNET) == 0, "no second namespace")) return check.failures();
        // The second namespace has no dummy0: the request fails there rather than reaching the first.
        check.expect(addNeighbour(index, kDevice, MacAddress{2, 0, 0, 0, 5, 0x0b}) == -1,
                     "pinned with no such interface");
        // The thread must be back before neighbours() runs, because ip starts in the namespace of
        // the thread that launches it. An entry still ending in 0a then shows that the request
        // with 0b did not land here.
        if (!check.expect(::setns(first.get(), CLONE_NEWNET) == 0, "could not go back"))
            return check.failures();
        check.expect(neighbours() == "198.18.5.10 dev dummy0 lladdr 02:00:00:00:05:0a PERMANENT\n",
                     "the first namespace's entry changed: " + neighbours());
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

}  // namespace
}  // namespace nimbrel
