// The information window built from a device's interface description.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QTabWidget>

#include "gui/TDynaForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using gui::TDynaForm;

InterfaceInfo describe(std::vector<std::pair<std::string, std::vector<InterfaceGroup>>> interfaces,
                       std::vector<GroupItems> groups) {
    InterfaceInfo info;
    info.title = "Access point";
    for (auto& [name, list] : interfaces) {
        info.interfaceNames.push_back(name);
        info.groupsByInterface[name] = list;
    }
    for (auto& g : groups) info.itemsByGroup[g.name] = g;
    return info;
}

QList<QFrame*> panelsOn(QWidget* sheet) {
    QList<QFrame*> panels;
    for (QFrame* frame : sheet->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (frame->objectName().startsWith("panel_")) panels << frame;
    }
    return panels;
}

class InfoWindowTest : public ::testing::Test {
  protected:
    TempDir dir;
    TDynaForm form{dir.path(), false};
};

TEST_F(InfoWindowTest, GroupsOfIdOneGetNestedTabsAndLaterGroupsShareTheLastOne) {
    form.build(describe({{"LAN", {{1, "Status"}, {1, "Ports"}, {2, "Counters"}}}},
                        {{"Status", {{2, "IP", "198.18.0.10"}}},
                         {"Ports", {{2, "Port 1", "up"}}},
                         {"Counters", {{2, "Frames", "12"}}}}));
    ASSERT_EQ(form.pageControl()->count(), 1);
    auto nested = form.pageControl()->widget(0)->findChildren<QTabWidget*>();
    ASSERT_EQ(nested.size(), 1);
    ASSERT_EQ(nested[0]->count(), 2);
    EXPECT_TRUE(nested[0]->objectName().startsWith("PageControl_"));
    EXPECT_EQ(nested[0]->tabText(1), "Ports");
    EXPECT_EQ(panelsOn(nested[0]->widget(0)).size(), 1);
    EXPECT_EQ(panelsOn(nested[0]->widget(1)).size(), 2);
    EXPECT_EQ(form.windowTitle(), "Access point");
}

TEST_F(InfoWindowTest, ItemKinds) {
    form.build(describe({{"WLAN", {{2, "Radio"}}}}, {{"Radio",
                                                      {{3, "Signal", "N/A"},
                                                       {3, "Level", "4"},
                                                       {7, "SSID", "a\nb\nc\n"},
                                                       {7, "Peers", "x\ny\nz"},
                                                       {9, "Note only", "hidden"}}}}));
    QWidget* sheet = form.pageControl()->widget(0);
    QStringList texts;
    bool picture = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        texts << label->text();
        if (!label->pixmap().isNull()) picture = true;
    }
    EXPECT_TRUE(texts.contains("N/A"));
    EXPECT_FALSE(texts.contains("4"));
    EXPECT_TRUE(picture) << "the shipped picture for level 4";
    EXPECT_TRUE(texts.contains("Note only"));
    EXPECT_FALSE(texts.contains("hidden"));
    const auto combos = sheet->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    for (QComboBox* combo : combos) {
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(combo->toolTip(), combo->currentText());
        EXPECT_TRUE(combo->objectName().startsWith("cb_"));
    }
    combos[0]->setCurrentIndex(2);
    EXPECT_EQ(combos[0]->toolTip(), "c");
}

TEST_F(InfoWindowTest, ChosenTabStaysAcrossRebuildsAndClearEmpties) {
    const auto two = describe({{"LAN", {{2, "A"}}}, {"WLAN", {{2, "B"}}}}, {});
    form.build(two);
    form.pageControl()->setCurrentIndex(1);
    form.build(describe({{"eth0", {}}, {"eth1", {}}, {"ath0", {}}}, {}));
    EXPECT_EQ(form.pageControl()->count(), 3);
    EXPECT_EQ(form.pageControl()->currentIndex(), 1);
    form.clear();
    EXPECT_EQ(form.pageControl()->count(), 0);
}

TEST(InfoWindowLines, FinalLineFeedAddsNoEntry) {
    EXPECT_EQ(TDynaForm::listLines("a\nb\nc\n"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(TDynaForm::listLines("a\nb\nc"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(TDynaForm::listLines(""), QStringList{});
}

}  // namespace
}  // namespace nimbrel::test
