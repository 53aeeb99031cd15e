// The event log window: the audit trail newest first, and only the selected device on request.

#include <QCheckBox>
#include <QHeaderView>
#include <QScreen>
#include <QTreeWidget>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "gui/TEventLogForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Audit records go through an event log into a temporary folder, and the event log window is then
// opened on that folder and read back from its tree widget, column by column. The folder has to be
// loaded before a record is written, and the records have to be there before the window is built.
// The first test covers the order of the rows and the filter by device, the second the width of
// the columns once the window is laid out.
TEST(EventLogFormTest, ListsChangesNewestFirstAndFiltersBySelectedDevice) {
    TempDir data;
    EventLog log;
    // A true result ends the test here, before a record is written.
    ASSERT_FALSE(log.loadLogFileFolder(data.path()));
    const auto at = [](const char* text) { return parseLocalTime(text).value(); };
    recordAudit(log, {"00:1A:2B:00:00:01", "198.18.0.11", "reboot", "", "Success"},
                at("2026-12-13 10:00:00"));
    // The other device's record lies between the two of the first, so the filter has to take a row
    // out of the middle.
    recordAudit(log, {"00:1A:2B:00:00:02", "198.18.0.12", "unlock", "", "Login failed"},
                at("2026-12-14 09:00:00"));
    recordAudit(log, {"00:1A:2B:00:00:01", "198.18.0.11", "assign IP", "ipv4Addr=198.18.0.21", "Success"},
                at("2026-12-14 11:00:00"));

    gui::TEventLogForm form(log.folder(), "00:1A:2B:00:00:01");
    auto* list = child<QTreeWidget>(&form, "lvEvents");
    auto* only = child<QCheckBox>(&form, "cbOnlySelected");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "2026-12-14 11:00:00");
    // A detail follows the action in brackets. The reboot record has an empty one, and its row
    // reads just "reboot".
    EXPECT_EQ(list->topLevelItem(0)->text(4), "assign IP (ipv4Addr=198.18.0.21)");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "00:1A:2B:00:00:02");
    EXPECT_EQ(list->topLevelItem(1)->text(5), "Login failed");
    EXPECT_EQ(list->topLevelItem(2)->text(4), "reboot");

    // The list is read straight after the tick, with no turn of the event loop between: three rows
    // become two, still newest first.
    only->setChecked(true);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(4), "assign IP (ipv4Addr=198.18.0.21)");
    EXPECT_EQ(list->topLevelItem(1)->text(4), "reboot");

    // With an empty MAC address there is no device to filter by, so the box is greyed out.
    gui::TEventLogForm nothingSelected(log.folder(), "");
    EXPECT_FALSE(child<QCheckBox>(&nothingSelected, "cbOnlySelected")->isEnabled());
}

TEST(EventLogFormTest, TheOutcomeColumnStaysInViewWhateverTheChangeHolds) {
    // An upgrade's detail as it is written, and one longer than any screen is wide.
    const std::string upgrade =
        "ZR-5000-2.6.4.rom (8388608 bytes, MD5 9e107d9d372bb6826bd81d3542a419d6), attempts 1, version 2.6.1 "
        "-> "
        "2.6.4";
    for (const std::string& detail : {upgrade, std::string(400, 'w')}) {
        SCOPED_TRACE(detail.size());
        // Folder and log are new in each round, so item 0 is this round's record.
        TempDir data;
        EventLog log;
        ASSERT_FALSE(log.loadLogFileFolder(data.path()));
        recordAudit(log, {"00:1A:2B:00:00:01", "198.18.0.11", "upgrade", detail, "Commit failed (timeout)"});
        gui::TEventLogForm form(log.folder(), "00:1A:2B:00:00:01");
        form.show();
        // The sizes below mean something only after the pending show and layout events have run.
        QCoreApplication::processEvents();
        auto* list = child<QTreeWidget>(&form, "lvEvents");
        QHeaderView* header = list->header();
        ASSERT_EQ(header->count(), 6);
        const int outcome = 5;
        // The first position counts from the start of the header, the second has the scroll offset
        // taken off. They agree only at offset 0.
        EXPECT_EQ(header->sectionPosition(outcome), header->sectionViewportPosition(outcome))
            << "not scrolled";
        const int text = list->fontMetrics().horizontalAdvance(list->topLevelItem(0)->text(outcome));
        // The outcome must fit its column uncut, and the column's right edge must lie within the
        // viewport.
        EXPECT_GE(header->sectionSize(outcome), text);
        EXPECT_LE(header->sectionViewportPosition(outcome) + header->sectionSize(outcome),
                  list->viewport()->width());
        EXPECT_LE(form.width(), form.screen()->availableGeometry().width());
        // The tooltip holds the change in full, however narrow its column became.
        EXPECT_EQ(list->topLevelItem(0)->toolTip(4).toStdString(), "upgrade (" + detail + ")");
    }
}

}  // namespace
}  // namespace nimbrel::test
