// Searches from the main window against simulated devices.

#include <QStatusBar>
#include <regex>

#include "engine/Messages.h"
#include "gui/IpEdit.h"
#include "gui/SearchController.h"
#include "gui/TSearchIPForm.h"
#include "gui/TSearchRangeForm.h"
#include "tests/gui/SimulatorFixture.h"

namespace nimbrel::test {
namespace {

// Runs the three kinds of search, namely toolbar, single address and address range, and reads the
// outcome from the device list and the prompter. The first test runs them in a row on one window,
// so each result has to replace the one before. The second feeds bad input to the two search
// dialogs, built directly on the window's search controller, and checks message, focus and that
// the dialog stays open.
constexpr const char* kDevices = R"({"devices":[
  {"model":"ZR-5000","ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"},
  {"model":"ZC-210","ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","flags":5},
  {"model":"ZR-7000","ip":"198.18.0.12","mac":"00:1A:2B:00:00:03"}]})";

class NamespaceSearchTest : public SimulatorFixture {
  protected:
    NamespaceSearchTest()
        : SimulatorFixture(kDevices,
                           {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32"}) {}
};

TEST_F(NamespaceSearchTest, ToolbarSearchListsTheDevicesThenTargetedSearchesReplaceThem) {
    search();
    EXPECT_EQ(rows(0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(rows(2), (std::vector<std::string>{"198.18.0.10", "198.18.0.11", "198.18.0.12"}));
    EXPECT_EQ(rows(1), (std::vector<std::string>{"ZR-5000", "ZC-210", "ZR-7000"}));
    EXPECT_TRUE(prompter_.warnings.empty());

    whenShown<gui::TSearchIPForm>([](gui::TSearchIPForm* form) {
        form->findChild<gui::IpEdit*>("ipEdit")->setText("198.18.0.11");
        form->btnOkClick();
    });
    app_->action("SearchIPAction")->trigger();
    // Numbering starts again at 1, though this device was second in the full list.
    EXPECT_EQ(rows(0), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(2), std::vector<std::string>{"198.18.0.11"});

    whenShown<gui::TSearchRangeForm>([](gui::TSearchRangeForm* form) {
        form->findChild<gui::IpEdit*>("ipStart")->setText("198.18.0.100");
        form->findChild<gui::IpEdit*>("ipEnd")->setText("198.18.0.110");
        form->btnOkClick();
    });
    app_->action("SearchRangeAction")->trigger();
    // No device lies between .100 and .110, so the list ends up empty. The user gets an
    // information, not a warning.
    EXPECT_EQ(app_->deviceList().rowCount(), 0);
    EXPECT_EQ(prompter_.informations,
              std::vector<std::string>{std::string(messageText(msg::kRangeSearchFoundNone))});
}

// Two devices behind one MAC address, and one whose answer names no MAC address at all.
constexpr const char* kSharedMac = R"({"devices":[
  {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"},
  {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01"},
  {"ip":"198.18.0.12","mac":"00:1A:2B:00:00:03","answerSlots":{"macText":"../../etc/x"}}]})";

class SharedMacSearchTest : public SimulatorFixture {
  protected:
    SharedMacSearchTest()
        : SimulatorFixture(kSharedMac,
                           {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32"}) {}
};

TEST_F(SharedMacSearchTest, TheStatusBarNotesTheMergedDevicesAndTheDroppedAnswers) {
    search();
    EXPECT_EQ(rows(3), std::vector<std::string>{"00:1A:2B:00:00:01"});
    // Not taken over by the hint on how to log in to the locked devices.
    const std::string note = app_->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(
        std::regex_match(note, std::regex("[0-9]+ answers? dropped: a MAC address or IP address that is not "
                                          "one; MAC address 00:1A:2B:00:00:01 answered from "
                                          "198\\.18\\.0\\.1[01] and 198\\.18\\.0\\.1[01]: listed as one "
                                          "device")))
        << note;
}

TEST_F(NamespaceSearchTest, TargetedSearchDialogsRefuseBadInput) {
    struct Case {
        const char* start;
        const char* end;  // nullptr: a single-address search of `start`
        int message;
        const char* focus;
    };
    const Case cases[] = {
        {"0.0.0.0", nullptr, msg::kEnterIpAddress, "ipEdit"},
        {"198.18.1.10", "198.18.2.20", msg::kIpRangeIncorrect, nullptr},
        {"10.1.1.5", "10.2.1.9", msg::kIpRangeNotClassC, nullptr},
        {"198.18.0.20", "198.18.0.10", msg::kIpRangeIncorrect, nullptr},
        {"198.18.0.0", "198.18.0.10", msg::kIpInvalid, "ipStart"},
        {"198.18.0.1", "198.18.0.255", msg::kIpInvalid, "ipEnd"},
    };
    for (const Case& c : cases) {
        prompter_.warnings.clear();
        // Held as a QDialog so that the checks below serve both kinds of dialog.
        std::unique_ptr<QDialog> form;
        if (c.end) {
            auto range = std::make_unique<gui::TSearchRangeForm>(app_->searches());
            range->findChild<gui::IpEdit*>("ipStart")->setText(c.start);
            range->findChild<gui::IpEdit*>("ipEnd")->setText(c.end);
            range->show();
            range->btnOkClick();
            form = std::move(range);
        } else {
            // The edit is left untouched here; `start` only labels a failure.
            auto single = std::make_unique<gui::TSearchIPForm>(app_->searches());
            single->show();
            single->btnOkClick();
            form = std::move(single);
        }
        EXPECT_EQ(prompter_.warnings, std::vector<std::string>{std::string(messageText(c.message))})
            << c.start;
        EXPECT_TRUE(form->isVisible()) << c.start;
        // A dialog's result is 0 until it is accepted, so together with isVisible() this shows
        // that the click did not finish it.
        EXPECT_EQ(form->result(), 0) << c.start;
        if (c.focus) {
            // Asserted first because the next line dereferences the pointer.
            ASSERT_NE(form->focusWidget(), nullptr);
            EXPECT_EQ(form->focusWidget()->objectName(), c.focus) << c.start;
        }
    }
}

}  // namespace
}  // namespace nimbrel::test
