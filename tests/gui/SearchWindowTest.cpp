// The search window over the engine's search job, on a clock the test advances: the window
// moves only with the job's events, which reach it on the Qt thread.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "engine/discovery/SearchProgress.h"
#include "gui/TSearchingForm.h"
#include "support/SimulatedClock.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

SimulatedClock& searchClock() {
    static SimulatedClock clock;
    return clock;
}

class SearchWindowTest : public GuiFixture {
  protected:
    SearchWindowTest() : GuiFixture({false, true}, searchClock()) {}
};

TEST_F(SearchWindowTest, FollowsTheSearchJobAStepAtATimeAndClosesAtItsEnd) {
    const Settings& settings = manager->settings();
    gui::TSearchingForm searching(*manager, *events);
    auto* parameters = child<QLabel>(&searching, "lblParam");
    auto* bar = child<QProgressBar>(&searching, "ProgressBar");
    auto* stop = child<QPushButton>(&searching, "btnStop");
    QAbstractItemModel* found = child<QTableView>(&searching, "ListView")->model();
    searching.show();
    const QString expected =
        QString::fromStdString(SearchProgress::parameterTextFor(settings.retryCount, settings.retryInterval));
    ASSERT_TRUE(pumpUntil([&] { return parameters->text() == expected; }, 5000));
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(bar->value(), 10);

    deliver("00:00:00:00:00:01", "10.0.0.1");
    deliver("00:00:00:00:00:02", "10.0.0.2");
    manager->noteCycleSent();
    searchClock().advance(std::chrono::milliseconds(settings.retryInterval));
    ASSERT_TRUE(pumpUntil([&] { return bar->value() > 10; }, 5000));
    EXPECT_EQ(bar->value(), 10 + 90 / settings.retryCount);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(found->rowCount(), 2);
    EXPECT_TRUE(searching.isVisible());

    manager->setSearchFinished(true);
    searchClock().advance(std::chrono::milliseconds(settings.retryInterval));
    ASSERT_TRUE(pumpUntil([&] { return !searching.isVisible(); }, 5000));
    EXPECT_EQ(searching.result(), QDialog::Accepted);
    EXPECT_EQ(bar->value(), 100);
}

}  // namespace
}  // namespace nimbrel::test
