#pragma once
// What the window tests share: an engine with a stand-in network, a data folder of their own,
// the recording prompter, and a way to act on the next modal dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/discovery/SearchManager.h"
#include "engine/session/Session.h"
#include "engine/settings/SettingsStore.h"
#include "gui/AppContext.h"
#include "gui/SessionEvents.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"
#include "support/TempDir.h"

namespace nimbrel::test {

/// Runs `act` on the next modal dialog of type T as soon as it shows (within `limitMs`).
template <class T>
void whenShown(std::function<void(T*)> act, int limitMs = 10000) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act, limitMs] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (clock->elapsed() > limitMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " showed up";
        }
    });
    timer->start(10);
}

/// Lets the event loop run until `done` holds or `limitMs` passed; true when it holds. For tests
/// only: the program itself never waits in a nested loop.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

/// A click of the mouse on the middle of a column heading, as a user makes it: the header turns
/// its sort indicator before it reports the click. The header must have its size (shown).
inline void clickHeading(QHeaderView& header, int section) {
    const QPoint at(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
                    header.viewport()->height() / 2);
    const QPointF global = header.viewport()->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(header.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(header.viewport(), &release);
}

template <class W>
W* child(QObject* parent, const char* name) {
    W* found = parent->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << "no child named " << name;
    return found;
}

class GuiFixture : public ::testing::Test {
  protected:
    /// `clock` is the engine's: a test that advances one by hand has the engine's timers wait
    /// for it.
    explicit GuiFixture(LoginMode mode = {false, true}, Clock& clock = Clock::monotonic())
        : store(dir.path() / "nimbrel.conf"),
          session(makeSession(clock)),
          manager(&session->manager()),
          events(std::make_unique<gui::SessionEvents>(session->handle())),
          context{*manager, *events, prompter, store, dir.path(), mode, "secret"} {
        manager->eventLog().loadLogFileFolder(dir.path());
    }

    std::unique_ptr<Session> makeSession(Clock& clock) {
        auto fake = std::make_unique<FakeNetworkSystem>();
        network = fake.get();
        return std::make_unique<Session>(Settings{}, std::move(fake), clock);
    }

    /// A discovery answer of a device, as if it had arrived during a broadcast search.
    DevicePtr deliver(const std::string& mac, const std::string& ip, std::uint16_t flags = 1,
                      const std::string& model = AnswerFields{}.model) {
        AnswerFields fields;
        fields.mac = mac;
        fields.ip = ip;
        fields.flags = flags;
        fields.model = model;
        const auto bytes = handMadeAnswer(fields);  // the answer is a view into these
        const auto answer = acceptAnswer(bytes);
        EXPECT_TRUE(answer);
        if (!answer) return nullptr;
        manager->onDiscoveryAnswer(answer->payload, answer->header);
        return manager->findDevice(mac);
    }

    TempDir dir;
    RecordingPrompter prompter;
    SettingsStore store;
    FakeNetworkSystem* network = nullptr;
    // The one session, as the program has it: it owns the manager, and its events reach every
    // window through `events`.
    std::unique_ptr<Session> session;
    SearchManager* manager;  // the session's
    std::unique_ptr<gui::SessionEvents> events;
    gui::AppContext context;
};

}  // namespace nimbrel::test
