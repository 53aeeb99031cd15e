// "Customize List View": moves between the two lists, "Default", and OK.

#include <QListWidget>

#include "engine/Messages.h"
#include "engine/list/ListColumns.h"
#include "gui/DeviceListView.h"
#include "gui/TAppForm.h"
#include "gui/TCustomizeListForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Drives the column chooser by calling its click handlers directly and reading its two list
// widgets back by object name. One long test carries the lists from step to step, so each
// expectation depends on the moves before it. It ends at the column file in the fixture's folder
// and the captions of the main window's device list.
class CustomizeListTest : public GuiFixture {
  protected:
    CustomizeListTest() : app(context), form(app.customizeListForm()) {
        for (const char* caption : {"A", "B", "SSID"}) manager->noteColumnWidth(caption, 4);
        app.setRefreshOnSelect(false);
    }
    QStringList items(const char* name) {
        QStringList out;
        auto* list = child<QListWidget>(&form, name);
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // Replaces the selection, so rows left selected by an earlier move don't count. Each row must
    // exist, as the item is dereferenced unchecked.
    void select(const char* name, std::initializer_list<int> rows) {
        auto* list = child<QListWidget>(&form, name);
        list->clearSelection();
        for (const int row : rows) list->item(row)->setSelected(true);
    }
    QStringList defaults() {
        QStringList out;
        for (const auto& caption : defaultColumnCaptions()) out << QString::fromStdString(caption);
        return out;
    }

    // Declared before the reference below, because members initialize in this order and the form
    // is obtained from it.
    gui::TAppForm app;
    gui::TCustomizeListForm& form;
};

TEST_F(CustomizeListTest, MovesDefaultAndOk) {
    form.show();
    EXPECT_EQ(items("lbSel"), defaults());  // seeded from the list's columns
    EXPECT_EQ(items("lbAll"), (QStringList{"A", "B", "SSID"}));

    select("lbAll", {0, 1});
    form.btnAddClick();
    // The defaults fill rows 0 to 5; A and B arrive behind them in reverse order.
    EXPECT_EQ(items("lbSel").mid(6), (QStringList{"B", "A"}));

    select("lbSel", {0, 1});
    form.upClick();
    EXPECT_EQ(prompter.informations, std::vector<std::string>{std::string(messageText(msg::kSelectOneItem))});
    // Row 7 is A; moving up swaps it with B, and the selection follows it to row 6.
    select("lbSel", {7});
    form.upClick();
    EXPECT_EQ(items("lbSel").mid(6), (QStringList{"A", "B"}));
    EXPECT_TRUE(child<QListWidget>(&form, "lbSel")->item(6)->isSelected());

    form.defaultClick();
    EXPECT_EQ(items("lbSel"), defaults());
    // Columns sent back are appended after SSID, which never left.
    EXPECT_EQ(items("lbAll"), (QStringList{"SSID", "A", "B"}));

    form.removeAllClick();
    form.btnOkClick();
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kSelectOneField))});
    // An empty choice is refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "CLIST"));

    EXPECT_EQ(items("lbAll").first(), "SSID");
    select("lbAll", {0});
    form.btnAddClick();
    ASSERT_EQ(items("lbSel"), QStringList{"SSID"});
    form.btnOkClick();
    EXPECT_EQ(readColumnList(dir.path() / "CLIST"), std::vector<std::string>{"SSID"});
    // The list shows "No" in front, though the saved file holds only SSID.
    EXPECT_EQ(app.deviceList().columnCaptions(), (std::vector<std::string>{"No", "SSID"}));
}

}  // namespace
}  // namespace nimbrel::test
