// Texts the user reads in the search and login windows: plain English, and room for the values.

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include "gui/TDefaultLoginForm.h"
#include "gui/TSearchingForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Builds the search and login windows without showing them or starting any work, then reads their
// labels and table columns. One test compares the waiting texts and looks for two known
// misspellings. The other measures headings and a sample MAC address in the table's own font, so
// the result follows the font in use rather than fixed pixel widths.
class VisibleTextTest : public GuiFixture {};

std::vector<std::string> labelTexts(const QWidget& window) {
    std::vector<std::string> texts;
    // The search goes through nested children too, so labels inside panels are included and
    // callers look for a text rather than a position.
    for (const QLabel* label : window.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    return texts;
}

TEST_F(VisibleTextTest, WaitingWindowsSayWhatTheyDoInPlainEnglish) {
    gui::TSearchingForm searching(*manager, *events);
    gui::TDefaultLoginForm sweep(*events, prompter, nullptr);
    struct Case {
        const QWidget* window;
        std::string expected;
    };
    const Case cases[] = {{&searching, "Searching for devices..."},
                          {&sweep, "Logging in to the devices. Please wait..."}};
    for (const Case& c : cases) {
        const auto texts = labelTexts(*c.window);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.expected), texts.end()) << c.expected;
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find("Seaching"), std::string::npos) << text;
            EXPECT_EQ(text.find("Please waiting"), std::string::npos) << text;
        }
    }
}

TEST_F(VisibleTextTest, SearchWindowColumnsHoldTheirHeadingAndAMacAddress) {
    gui::TSearchingForm searching(*manager, *events);
    auto* list = child<QTableView>(&searching, "ListView");
    const QFontMetrics metrics(list->font());
    const auto headingOf = [list](int c) { return list->model()->headerData(c, Qt::Horizontal).toString(); };
    for (int c = 0; c < list->model()->columnCount(); ++c) {
        const QString heading = headingOf(c);
        EXPECT_GT(list->columnWidth(c), metrics.horizontalAdvance(heading)) << heading.toStdString();
    }
    EXPECT_EQ(headingOf(3), "Device MAC address");
    EXPECT_GT(list->columnWidth(3), metrics.horizontalAdvance("00:1A:2B:00:00:0D"));
}

}  // namespace
}  // namespace nimbrel::test
