// Text a device sends is shown as it was sent: markup in a model name, an interface label or a
// network description never formats the windows that show it.

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTextDocumentFragment>

#include "engine/device/ZrnDevice.h"
#include "gui/QtPrompter.h"
#include "gui/TAssignIpDynamicUi.h"
#include "gui/TDynaForm.h"
#include "gui/TLocateForm.h"
#include "support/FakeDevice.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Each fits a discovery answer's model slot; none holds a double quote, so each fits a JSON text.
const char* const kMarkup[] = {
    "<b style='font-size:40px'>X</b>",
    "<font color=red>R&D</font>",
    "<img src='x'>",
};

/// What a person reads: the text itself, or what Qt makes of it when it takes it for markup.
QString shown(const QString& text, Qt::TextFormat format) {
    const bool markup = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return markup ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

QString shown(const QLabel* label) {
    return shown(label->text(), label->textFormat());
}

/// Tooltips take the automatic format.
QString shownTip(const QWidget* widget) {
    return shown(widget->toolTip(), Qt::AutoText);
}

/// A tab's text with its ampersands as the tab bar draws them.
QString shownTab(QString text) {
    return text.replace("&&", QString(QChar(1))).remove('&').replace(QChar(1), '&');
}

/// The labels of `window` that read `text` exactly.
int labelsReading(const QWidget& window, const QString& text) {
    int count = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) count += shown(label) == text ? 1 : 0;
    return count;
}

class DeviceTextWindowsTest : public GuiFixture {};

TEST_F(DeviceTextWindowsTest, OverviewShowsEveryTextOfTheInterfaceDescriptionAsSent) {
    gui::TDynaForm overview(dir.path(), false);
    for (const char* text : kMarkup) {
        SCOPED_TRACE(text);
        const QString q = QString::fromUtf8(text);
        InterfaceInfo info;
        info.title = text;
        info.interfaceNames = {text};
        info.groupsByInterface[text] = {{1, text}};
        info.itemsByGroup[text] = {text,
                                   {{interface_item::kText, text, text},
                                    {interface_item::kList, "Networks", std::string(text) + "\nnet-b"},
                                    {interface_item::kSignal, "Signal", text}}};
        overview.build(info);
        QTabWidget* tabs = overview.pageControl();
        ASSERT_EQ(tabs->count(), 1);
        EXPECT_EQ(shownTab(tabs->tabText(0)), q);
        EXPECT_EQ(shownTip(tabs->widget(0)), q);
        EXPECT_EQ(shownTip(&overview), q);
        auto* nested = tabs->widget(0)->findChild<QTabWidget*>();
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(shownTab(nested->tabText(0)), q);
        EXPECT_EQ(shownTip(nested->widget(0)), q);
        // The item's label and its value, and the signal level that names no picture.
        EXPECT_EQ(labelsReading(overview, q), 3);
        auto* list = tabs->widget(0)->findChild<QComboBox*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->itemText(0), q);
        EXPECT_EQ(shownTip(list), q);
    }
}

TEST_F(DeviceTextWindowsTest, LocateWindowShowsTheModelAsSent) {
    FakeDevice fake{FakeDevice::Options{}};
    manager->deviceCommandPort = fake.port();
    for (const char* text : kMarkup) {
        SCOPED_TRACE(text);
        manager->clearBroadcastRegistry();
        const DevicePtr device = deliver("00:00:00:00:00:01", "127.0.0.1", 1, text);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->identity().modelName, text);
        gui::TLocateForm form(device, prompter);
        EXPECT_EQ(shown(child<QLabel>(&form, "model")), QString::fromUtf8(text));
    }
    for (const DevicePtr& d : manager->devices()) d->joinDeviceThread();
}

TEST_F(DeviceTextWindowsTest, PerInterfaceAssignIpShowsTheNetworkDescriptionsTextsAsSent) {
    for (const char* text : kMarkup) {
        SCOPED_TRACE(text);
        const std::string document = std::string(R"({"success": true, "currentopMode": 0,
          "opMode": [{"key": "ap", "value": ")") +
                                     text + R"(", "idx": 0}],
          "ifInfo": [{"ifName": "br0", "LabelName": ")" +
                                     text + R"(", "idx": 0, "opMode": [0]}],
          "uiInfo": {"ipAddress": {"config": [{"section": "lan", "item": "ipaddr", "value": "198.18.5.10",
            "label": ")" + text + R"(", "supportIf": [0], "opMode": [0]}]}}})";
        manager->clearBroadcastRegistry();
        const DevicePtr device = deliver("00:00:00:00:00:02", "198.18.0.12", 0x3);
        device->updateWebRecord([&](WebRecord& record) { record.runningNetworkInfoText = document; });
        gui::TAssignIpDynamicUi form(*manager, prompter, device);
        form.show();
        const QString q = QString::fromUtf8(text);
        EXPECT_EQ(shown(child<QLabel>(&form, "lblopmodeText")), q);
        EXPECT_EQ(shown(child<QLabel>(&form, "lblIP")), q);
        EXPECT_EQ(child<QComboBox>(&form, "cbbInterface")->itemText(0), q);
        form.reject();
    }
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(DeviceTextWindowsTest, MessagesShowTheirTextAsWritten) {
    gui::QtPrompter qtPrompter;
    for (const char* text : kMarkup) {
        SCOPED_TRACE(text);
        QString seen;
        whenShown<QMessageBox>([&seen](QMessageBox* box) {
            seen = shown(child<QLabel>(box, "qt_msgbox_label"));
            box->accept();
        });
        qtPrompter.warning(std::string("Device ") + text + " failed.", "Warning");
        EXPECT_EQ(seen, "Device " + QString::fromUtf8(text) + " failed.");
    }
}

}  // namespace
}  // namespace nimbrel::test
