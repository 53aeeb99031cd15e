// Benchmark, not a test: the desktop program's main window over real sockets, as bench/desktop-bench
// runs it inside a network namespace of its own with simulated devices. Opens the listening
// endpoints, runs the toolbar's Search (its searching, processing and, with --login, default-login
// windows close by themselves), lists the devices, then stays idle with the main window only.
// Prints the CPU time (every thread) of each step, the thread count, and the peak memory.
// Usage: nimbrel-desktop-bench [--login] [--idle SECONDS] DATA-DIR

#include <sys/resource.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/GuiBenchSupport.h"
#include "engine/list/DeviceList.h"
#include "engine/session/Session.h"
#include "gui/DeviceListView.h"
#include "gui/SearchController.h"
#include "gui/SessionEvents.h"
#include "gui/TAppForm.h"
#include "platform/NetworkSystem.h"
#include "support/RecordingPrompter.h"

namespace {

/// The "Threads:" line of /proc/self/status.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    using bench::measure;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double atStart = bench::cpuSeconds();
    QApplication app(argc, argv);
    bool login = false;
    int idleSeconds = 30;
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--login") {
            login = true;
        } else if (word == "--idle" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else {
            dataDir = word;
        }
    }
    if (dataDir.empty() || idleSeconds < 0) {
        std::fprintf(stderr, "Usage: nimbrel-desktop-bench [--login] [--idle SECONDS] DATA-DIR\n");
        return 2;
    }

    test::RecordingPrompter prompter;
    Session session(Settings{}, std::make_unique<LinuxNetworkSystem>());
    gui::SessionEvents events(session.handle());
    SearchManager& manager = session.manager();
    manager.defaultLoginEnabled = login;
    SettingsStore store(std::filesystem::path(dataDir) / "nimbrel.conf");
    gui::AppContext context{manager, events, prompter, store, dataDir, {false, true}, "secret"};
    gui::TAppForm window(context);
    window.setRefreshOnSelect(false);
    if (!window.startUp()) {
        std::fprintf(stderr, "nimbrel-desktop-bench: the window could not start\n");
        return 1;
    }
    window.show();
    bench::spin(200);
    const double startUp = bench::cpuSeconds() - atStart;
    const int threadsAfterStart = threadCount();

    const double search = measure([&] { window.searches().searchAction(); });
    const int listed = window.deviceList().totalRowCount();
    const std::size_t loggedIn = loggedInCount(manager);
    const int threadsAfterSearch = threadCount();
    const double idle = measure([&] { bench::spin(idleSeconds * 1000); });
    const int threadsAfterIdle = threadCount();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("nimbrel-desktop-bench: %d devices listed, %zu logged in (default login %s)\n", listed,
                loggedIn, login ? "on" : "off");
    const std::string idleStep = "idle " + std::to_string(idleSeconds) + " s, main window only";
    std::printf("  %-38s %7.3f s CPU, %d threads\n", "start-up (application, window, endpoints)", startUp,
                threadsAfterStart);
    std::printf("  %-38s %7.3f s CPU, %d threads after\n",
                login ? "search, default login, the list" : "search and the list", search,
                threadsAfterSearch);
    std::printf("  %-38s %7.3f s CPU, %d threads\n", idleStep.c_str(), idle, threadsAfterIdle);
    std::printf("  %-38s %7.3f s CPU, %ld KiB max RSS\n", "whole run", bench::cpuSeconds() - atStart,
                usage.ru_maxrss);
    for (const std::string& warning : prompter.warnings)
        std::printf("  warning shown: %s\n", warning.c_str());
    window.close();
    return 0;
}
