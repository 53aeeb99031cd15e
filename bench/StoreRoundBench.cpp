// Benchmark, not a test: one watch round of N devices (default 20000) written into the service's
// store, as the first search of a fleet (every device new, an appeared event each) and as a later
// one (every device seen again, 5 % with a new firmware and its change event, or none); then the
// device list
// with a filter, a sort and a page of 100. Prints wall and CPU time of each.
// Usage: nimbrel-store-bench [--count N] [DATABASE]   (a URL or file; default a temporary SQLite file)

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/store/ServiceStore.h"

namespace {

using namespace nimbrel::store;

double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WatchRound makeRound(int count, UnixTime at, int generation) {
    WatchRound round;
    round.site = "bench";
    round.at = at;
    round.seen.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", (i >> 16) & 0xff, (i >> 8) & 0xff,
                      i & 0xff);
        const bool upgraded = generation > 0 && i % 20 == 0;  // generation 2: as 1, nothing new
        DeviceValues device;
        device.mac = mac;
        device.model = i % 3 == 0 ? "ZR-100" : "ZR-240";
        device.firmware = upgraded ? "2.10.1" : "2.9.4";
        device.address = "198.18." + std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff);
        device.mask = "255.254.0.0";
        device.name = "device " + std::to_string(i);
        device.valuesJson = R"({"interface":"eth0"})";
        round.seen.push_back(device);
        if (generation == 0) {
            round.changes.push_back({mac, ChangeKind::Appeared, "", "", "", ""});
        } else if (upgraded && generation == 1) {
            round.changes.push_back({mac, ChangeKind::Changed, "firmware", "2.9.4", "2.10.1", ""});
        }
    }
    return round;
}

void timeRound(DeviceRepository& devices, const WatchRound& round, const char* what) {
    const double cpu = processCpuMs();
    const double wall = wallMs();
    devices.writeRound(round);
    std::printf("%-28s %6zu devices %6zu events: %8.1f ms wall, %8.1f ms CPU (this process)\n", what,
                round.seen.size(), round.changes.size(), wallMs() - wall, processCpuMs() - cpu);
}

}  // namespace

int main(int argc, char** argv) {
    int count = 20000;
    int arg = 1;
    if (arg + 1 < argc && std::string(argv[arg]) == "--count") {
        count = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    if (count < 1 || count > 1000000) {
        std::fprintf(stderr, "nimbrel-store-bench: --count takes a number of devices from 1 to 1000000\n");
        return 2;
    }
    std::filesystem::path scratch;
    std::string database;
    if (arg < argc) {
        database = argv[arg];
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nimbrel-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        scratch = pattern;
        database = (scratch / "inventory.db").string();
    }
    int status = 0;
    try {
        auto store = ServiceStore::open(database);
        std::printf("store: %s\n", DatabaseUrl::parse(database).shown().c_str());
        DeviceRepository& devices = store->devices();
        timeRound(devices, makeRound(count, 1000, 0), "first round (all new)");
        timeRound(devices, makeRound(count, 1060, 1), "next round (5 % changed)");
        timeRound(devices, makeRound(count, 1120, 2), "next round (no change)");

        DeviceQuery query;
        query.filter = "zr-240";
        query.sort = DeviceSort::Address;
        query.descending = true;
        query.limit = 100;
        constexpr int kQueries = 50;
        std::size_t total = 0;
        const double cpu = processCpuMs();
        const double wall = wallMs();
        for (int q = 0; q < kQueries; ++q) {
            query.offset = static_cast<std::size_t>(q) * 100;
            total = devices.listDevices(query).total;
        }
        std::printf("%-28s %6zu matching, page of 100: %6.2f ms wall, %6.2f ms CPU per query\n",
                    "list (filter, sort)", total, (wallMs() - wall) / kQueries,
                    (processCpuMs() - cpu) / kQueries);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nimbrel-store-bench: %s\n", error.what());
        status = 1;
    }
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return status;
}
