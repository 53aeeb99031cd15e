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

// Builds small interface descriptions by hand, passes them to the information window and inspects
// the tabs, nested tabs, panels, labels and lists that result. describe turns nested literals into
// the InterfaceInfo that build takes; panelsOn and drawnItems collect what ended up on a sheet or
// panel. The fixture gives each test its own folder and one form, which some tests build several
// times to see what a rebuild keeps or replaces. The last test checks the line splitting alone,
// without a window.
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
    // Only direct children count: a sheet with nested tabs would otherwise also report the panels
    // on its inner pages.
    for (QFrame* frame : sheet->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        // QLabel and other widgets derive from QFrame too, so the type alone does not single out a
        // panel; the name prefix does.
        if (frame->objectName().startsWith("panel_")) panels << frame;
    }
    return panels;
}

class InfoWindowTest : public ::testing::Test {
  protected:
    // The folder is declared before the form because the form is constructed from its path, and it
    // is destroyed after the form.
    TempDir dir;
    TDynaForm form{dir.path(), false};
};

TEST_F(InfoWindowTest, GroupsOfIdOneGetNestedTabsAndLaterGroupsShareTheLastOne) {
    // Status and Ports have id 1 and get a nested tab each. Counters has id 2 and opens no tab, so
    // its panel joins the one on the Ports page, which gives panel counts of 1 and 2.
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
        // A label that carries only text returns a null pixmap, so a non-null one means a picture
        // was drawn.
        if (!label->pixmap().isNull()) picture = true;
    }
    EXPECT_TRUE(texts.contains("N/A"));
    // Level 4 is replaced by its picture, so the number must not appear as text, while N/A of the
    // same kind does.
    EXPECT_FALSE(texts.contains("4"));
    EXPECT_TRUE(picture) << "the shipped picture for level 4";
    EXPECT_TRUE(texts.contains("Note only"));
    EXPECT_TRUE(texts.contains("hidden")) << "an unknown kind shows its value as text";
    const auto combos = sheet->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    for (QComboBox* combo : combos) {
        // Both lists hold three entries, although the SSID value ends with a line feed and the
        // Peers value does not.
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(combo->toolTip(), combo->currentText());
        EXPECT_TRUE(combo->objectName().startsWith("cb_"));
    }
    // The first list is the SSID one. Index 2 is its third line, and the tool tip has to follow
    // the new choice.
    combos[0]->setCurrentIndex(2);
    EXPECT_EQ(combos[0]->toolTip(), "c");
}

TEST_F(InfoWindowTest, ChosenTabStaysAcrossRebuildsAndClearEmpties) {
    const auto two = describe({{"LAN", {{2, "A"}}}, {"WLAN", {{2, "B"}}}}, {});
    form.build(two);
    form.pageControl()->setCurrentIndex(1);
    // The rebuild has other names and one tab more, so the chosen tab is kept by its position 1,
    // not by its name.
    form.build(describe({{"eth0", {}}, {"eth1", {}}, {"ath0", {}}}, {}));
    EXPECT_EQ(form.pageControl()->count(), 3);
    EXPECT_EQ(form.pageControl()->currentIndex(), 1);
    form.clear();
    EXPECT_EQ(form.pageControl()->count(), 0);
}

/// Every label, picture and list of a panel, with where it is drawn.
std::vector<std::pair<std::string, QRect>> drawnItems(QWidget* panel) {
    std::vector<std::pair<std::string, QRect>> drawn;
    for (QWidget* widget : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Anything on the panel that is neither a label nor a list is left out, so it cannot count
        // as an overlap.
        if (qobject_cast<QLabel*>(widget) == nullptr && qobject_cast<QComboBox*>(widget) == nullptr) continue;
        const auto* label = qobject_cast<QLabel*>(widget);
        // A list is recorded under its object name and a picture label under its empty text, so
        // neither can be looked for by its value.
        const std::string name = label ? label->text().toStdString() : widget->objectName().toStdString();
        drawn.emplace_back(name, widget->geometry());
    }
    return drawn;
}

TEST_F(InfoWindowTest, EveryItemHasARowOfItsOwnWhateverItsKind) {
    struct Case {
        const char* name;
        std::vector<InterfaceItem> items;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"the kinds a device sends",
         {{2, "IP address", "198.18.0.10"},
          {2, "MAC address", "00:1A:2B:00:00:01"},
          {7, "SSID", "net-a\nnet-b"},
          {3, "Signal", "4"},
          {3, "Noise", "N/A"}},
         {"IP address", "198.18.0.10", "MAC address", "00:1A:2B:00:00:01", "SSID", "Signal", "N/A"}},
        {"kinds this program does not know",
         {{1, "IP address", "198.18.0.10"},
          {2, "MAC address", "00:1A:2B:00:00:01"},
          {1, "SSID", "net-a\nnet-b"},
          {2, "Signal", "-52 dBm"},
          {12, "A label much longer than the label column", "value"}},
         {"IP address", "198.18.0.10", "SSID", "net-a\nnet-b", "Signal", "-52 dBm", "value"}},
        {"a signal level without a picture",
         {{3, "Signal", "-52 dBm"}, {2, "Channel", "36"}},
         {"-52 dBm", "36"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same form serves all cases, so each build has to replace the panel of the case
        // before.
        form.build(describe({{"WLAN", {{2, "Radio"}}}}, {{"Radio", c.items}}));
        const QList<QFrame*> panels = panelsOn(form.pageControl()->widget(0));
        ASSERT_EQ(panels.size(), 1);
        const auto drawn = drawnItems(panels[0]);
        // The label that is too long for its column is not expected by its full text; the table
        // asks only for its value.
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const auto& d) {
                return d.first == text;
            })) << text;
        }
        // Compares each pair once. The rectangles are relative to the same panel, and intersects
        // needs a shared pixel, so items that merely touch at an edge pass.
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            for (std::size_t j = i + 1; j < drawn.size(); ++j) {
                EXPECT_FALSE(drawn[i].second.intersects(drawn[j].second))
                    << "'" << drawn[i].first << "' is drawn over '" << drawn[j].first << "'";
            }
        }
    }
}

TEST(InfoWindowLines, FinalLineFeedAddsNoEntry) {
    EXPECT_EQ(TDynaForm::listLines("a\nb\nc\n"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(TDynaForm::listLines("a\nb\nc"), (QStringList{"a", "b", "c"}));
    // Empty text gives no entry at all, not one empty entry.
    EXPECT_EQ(TDynaForm::listLines(""), QStringList{});
}

}  // namespace
}  // namespace nimbrel::test
