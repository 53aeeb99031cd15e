// Benchmark, not a test: the main window's device list over N device records (20,000 by default),
// offscreen and without any network. The records come from discovery answers fed straight into
// the search manager. Prints the process CPU time (every thread) each step took.
// Usage: nimbrel-list-bench [N]

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/GuiBenchSupport.h"
#include "engine/device/ZrnDevice.h"
#include "engine/session/Session.h"
#include "gui/DeviceListView.h"
#include "gui/SessionEvents.h"
#include "gui/TAppForm.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"
#include "support/TempDir.h"

int main(int argc, char** argv) {
    using namespace nimbrel;
    using bench::measure;
    using bench::spin;
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < 1 || count > 65000) {
        std::fprintf(stderr, "nimbrel-list-bench: N is a number of devices from 1 to 65000\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    test::TempDir dir;
    test::RecordingPrompter prompter;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>());
    gui::SessionEvents events(session.handle());
    SearchManager& manager = session.manager();
    manager.eventLog().loadLogFileFolder(dir.path());
    SettingsStore store(dir.path() / "nimbrel.conf");
    gui::AppContext context{manager, events, prompter, store, dir.path(), {false, true}, "secret"};
    gui::TAppForm window(context);
    window.setRefreshOnSelect(false);
    window.show();
    spin(200);

    const double engine = measure([&] {
        for (int i = 0; i < count; ++i) {
            test::AnswerFields fields;
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:5A:00:%02X:%02X:%02X", (i >> 16) & 255, (i >> 8) & 255,
                          i & 255);
            fields.mac = mac;
            fields.ip = "198.18." + std::to_string((i + 10) / 256) + "." + std::to_string((i + 10) % 256);
            fields.model = i % 3 == 0 ? "ZC-210" : "ZR-5000";
            fields.firmware = "2." + std::to_string(i % 12) + ".4";
            const auto bytes = test::handMadeAnswer(fields);
            const auto answer = acceptAnswer(bytes);
            if (answer) manager.onDiscoveryAnswer(answer->payload, answer->header);
        }
    });
    const double fill = measure([&] {
        window.updateListAction();
        QCoreApplication::processEvents();
    });
    const double again = measure([&] {
        window.updateListAction();
        QCoreApplication::processEvents();
    });
    auto* filter = window.findChild<QLineEdit*>("edFilter");
    const double keystroke = measure([&] {
        filter->setText("198.18.1");
        QCoreApplication::processEvents();
    });
    const double nextKey = measure([&] {
        filter->setText("198.18.12");
        QCoreApplication::processEvents();
    });
    const double clear = measure([&] {
        filter->clear();
        QCoreApplication::processEvents();
    });
    const double sort = measure([&] {
        window.deviceList().horizontalHeader()->sectionClicked(2);
        QCoreApplication::processEvents();
    });
    const DevicePtr one = manager.findDevice("02:5A:00:00:00:07");
    const double change = measure([&] {
        if (one) {
            one->locked = false;
            manager.deviceChanges().notify(one.get());
        }
        spin(100);
    });
    const double idle = measure([] { spin(30000); });

    std::printf("nimbrel-list-bench: %d device records, offscreen\n", window.deviceList().totalRowCount());
    std::printf("  engine: answers into the registry   %.3f s CPU\n", engine);
    std::printf("  list filled after the search        %.3f s CPU\n", fill);
    std::printf("  list updated again, nothing new     %.3f s CPU\n", again);
    std::printf("  filter keystroke                    %.3f s CPU\n", keystroke);
    std::printf("  next filter keystroke               %.3f s CPU\n", nextKey);
    std::printf("  filter cleared                      %.3f s CPU\n", clear);
    std::printf("  sort by IP address                  %.3f s CPU\n", sort);
    std::printf("  one device changed (+100 ms idle)   %.3f s CPU\n", change);
    std::printf("  idle for 30 s                       %.3f s CPU\n", idle);
    window.close();
    return 0;
}
