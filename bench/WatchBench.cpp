// Benchmark, not a test: the continuous watch's own cost over a fleet, without the network. A
// scripted search of COUNT devices every 60 s of simulated time, 1 % of them with a new firmware
// each search, compared and reported by the watch job and drained as a face would. Prints the CPU
// time the rounds took beside that of making the searches' answers, and the heap the watch keeps
// per device once the first search is in.
// Usage: nimbrel-watch-bench [count] [rounds]   (default 20000 devices, 10 searches)
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "engine/device/ConnectionLoop.h"
#include "engine/session/Session.h"
#include "engine/session/SessionHandle.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedWatchSource.h"
#include "support/SimulatedClock.h"

namespace {

double cpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// mallinfo2 counts the main arena only: main() keeps every thread there.
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    using namespace std::chrono_literals;
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
    if (count <= 0 || count > 1000000 || rounds <= 0 || rounds > 100000) {
        std::cerr << "usage: nimbrel-watch-bench [count] [rounds]\n";
        return 2;
    }

    mallopt(M_ARENA_MAX, 1);
    test::SimulatedClock clock;
    SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    Session session(manager);
    auto script = std::make_shared<test::Script>();
    double makingAnswers = 0;  // on the loop's thread, inside the searches
    long search = 0;
    {
        MutexLock lock(script->mutex);
        script->searchTakes = 2s;
        script->generate = [&] {
            const double began = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            WatchSource::Found found;
            found.devices.reserve(static_cast<std::size_t>(count));
            for (long i = 0; i < count; ++i) {
                DeviceIdentity d;
                char mac[18];
                std::snprintf(mac, sizeof mac, "02:5A:%02lX:%02lX:%02lX:%02lX", (i >> 24) & 0xff,
                              (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
                d.macText = mac;
                d.ipAddress = "198.18." + std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff);
                d.subnetMask = "255.254.0.0";
                d.modelName = "ZR-5000";
                // A different 1 % each search has moved on to a new firmware.
                d.firmwareVersion = i % 100 == search % 100 ? "1." + std::to_string(search) : "1.0";
                d.interfaceName = "br0";
                found.devices.push_back(std::move(d));
            }
            ++search;
            makingAnswers += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - began;
            return found;
        };
    }

    WatchOptions options;
    options.interval = 60s;
    options.capacity = static_cast<std::size_t>(count);
    const std::size_t heapBefore = heapInUse();
    const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    session.handle().startWatch(
        options, std::make_unique<test::ScriptedSource>(manager.connectionLoop().loop(), script));
    std::size_t events = 0;
    std::size_t heapAfterFirst = 0;
    for (long r = 0; r < rounds; ++r) {
        clock.advance(r == 0 ? 2s : 60s);
        events += session.handle().drainEvents().size();
        if (r == 0) heapAfterFirst = heapInUse();
    }
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;

    std::cout << "devices " << count << ", searches " << rounds << ", events " << events << '\n'
              << "CPU: " << cpu << " s in all, " << makingAnswers << " s making the answers, "
              << (cpu - makingAnswers) / static_cast<double>(rounds) << " s per search for the watch\n"
              << "heap kept by the watch: "
              << static_cast<double>(heapAfterFirst - heapBefore) / static_cast<double>(count)
              << " bytes per device\n";
    return 0;
}
