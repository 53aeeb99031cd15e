// Export and Import with the serial module's choice in the main window: the port typed into the
// dialog reaches the link, the processing window waits for the transfer on its timer, and the
// link's failure is what the user is told; two devices are refused before anything starts.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/Messages.h"
#include "engine/module/SerialModuleTransfer.h"
#include "engine/web/WebServices.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
#include "gui/TAppForm.h"
#include "gui/TImportExportConfirmForm.h"
#include "gui/TJobForm.h"
#include "gui/TProcessForm.h"
#include "support/ModuleSim.h"
#include "support/ScriptedTransport.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using Form = gui::TImportExportConfirmForm;

class ModuleTransferWindowTest : public GuiFixture {
  protected:
    ModuleTransferWindowTest() {
        network->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 1, ip("255.255.255.0")}};
        manager->refreshAddressTable();
        deliver("00:1A:2B:00:00:20", "198.18.0.20");
        deliver("00:1A:2B:00:00:21", "198.18.0.21");
        app = std::make_unique<gui::TAppForm>(context);
        app->setRefreshOnSelect(false);
        auto owned = std::make_unique<ScriptedTransport>([](const SeenRequest& seen) {
            const std::string path = seen.request.path.substr(0, seen.request.path.find('?'));
            if (path == "/webNonce") return ScriptedAnswer(200, "0123456789abcdef");
            // The answer contains the address of the host that was asked, so a configuration found
            // later tells which device it came from.
            if (path == "/config.ini")
                return ScriptedAnswer(200, "[lan]\nipaddr=" + seen.request.host + "\n");
            return ScriptedAnswer(200, "page");
        });
        // Taken before the move on the next line, which leaves `owned` null.
        transport = owned.get();
        app->commands().webServices().transport = std::move(owned);
        app->updateListAction();
    }

    // Selects the first `rows` rows. The Select flag adds to what is already selected, so the old
    // selection is cleared first.
    void select(int rows) {
        gui::DeviceListView& list = app->deviceList();
        list.clearSelection();
        for (int row = 0; row < rows; ++row) {
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    std::unique_ptr<gui::TAppForm> app;
    ScriptedTransport* transport = nullptr;
};

TEST_F(ModuleTransferWindowTest, TheSerialChoiceRunsTheTransferAndShowsTheLinksFailure) {
    // A path inside the test's own folder where nothing exists, so opening it fails on any
    // machine.
    const std::string port = (dir.path() / "no-such-port").string();
    const std::string portFailure = "Tessel-Module RS232 Fail: Unable to open serial port!!";
    struct Case {
        const char* name;
        bool exporting;
        int selected;
        bool waits;  // the processing window shows
        std::string warning;
        bool webUsed;  // the device's configuration was fetched, and the session closed
    };
    // Two selected devices stop an export before the processing window, whereas an import with two
    // selected still gets as far as the port. The failed import never reaches the web, as it has
    // to read the module first.
    const Case cases[] = {
        {"export of one device", true, 1, true, portFailure, true},
        {"export of two devices", true, 2, false, std::string(module_text::kTooManyDevices), false},
        {"import", false, 2, true, portFailure, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.warnings.clear();
        // The transport keeps its requests across cases, so the count taken here marks where this
        // case's own requests begin.
        const std::size_t seenBefore = transport->paths().size();
        select(c.selected);
        bool dialogShown = false;
        whenShown<Form>([&](Form* form) {
            dialogShown = true;
            form->rbKestrel->click();
            EXPECT_TRUE(form->cbbComPort->isEnabled());
            form->cbbComPort->setEditText(QString::fromStdString(port));
            form->findChild<QPushButton*>("btn2")->click();
        });
        QString waitText;
        // Registered only where the window is expected. Otherwise waitText stays a null QString,
        // which compares equal to "".
        if (c.waits) {
            whenShown<gui::TProcessForm>(
                [&](gui::TProcessForm* wait) { waitText = wait->findChild<QLabel*>("Label1")->text(); });
        }
        if (c.exporting) {
            app->commands().exportConfiguration(0);
        } else {
            app->commands().importConfiguration(0);
        }
        EXPECT_TRUE(dialogShown);
        EXPECT_EQ(waitText, c.waits ? "Accessing to Tessel-Module RS232. Please wait..." : "");
        EXPECT_EQ(prompter.warnings, std::vector<std::string>{c.warning});
        EXPECT_TRUE(prompter.informations.empty());
        const std::vector<std::string> all = transport->paths();
        const std::vector<std::string> paths(all.begin() + static_cast<long>(seenBefore), all.end());
        if (c.webUsed) {
            // The configuration is fetched before the port is opened, so there is web traffic even
            // though the export fails. The logout must be the last request, which shows that the
            // session is closed on the failure path too.
            ASSERT_FALSE(paths.empty());
            EXPECT_NE(std::find(paths.begin(), paths.end(), "/config.ini"), paths.end());
            EXPECT_EQ(paths.back(), "/forms/web_SetLogout");
        } else {
            // The streamed text is evaluated only when the expectation fails, that is when paths
            // is not empty, so front() is valid here.
            EXPECT_TRUE(paths.empty()) << paths.front();
        }
    }
}

TEST_F(ModuleTransferWindowTest, OneDevicesConfigurationGoesThroughTheModuleIntoAnother) {
    if (std::string(NIMBREL_MODSIM_PATH).empty()) GTEST_SKIP() << "built without the simulators";
    ModuleSim module(dir.path());
    // Asserted before the port is used, because the dialog needs the name of a running simulator.
    ASSERT_TRUE(module.ready());
    const auto chooseModule = [&](Form* form) {
        form->rbKestrel->click();
        form->cbbComPort->setEditText(QString::fromStdString(module.port()));
        form->findChild<QPushButton*>("btn2")->click();
    };

    select(1);
    whenShown<Form>(chooseModule);
    app->commands().exportConfiguration(0);
    EXPECT_TRUE(prompter.warnings.empty()) << prompter.warnings.front();
    EXPECT_EQ(prompter.informations, std::vector<std::string>{"Export success."});

    // The second row's device gets what the module holds, through the ordinary import job.
    app->deviceList().clearSelection();
    // Row 1 is selected by hand because the helper select() counts from the top and would include
    // row 0.
    app->deviceList().selectionModel()->select(app->deviceList().model()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    whenShown<Form>(chooseModule);
    bool jobShown = false;
    whenShown<gui::TJobForm>([&](gui::TJobForm* window) {
        jobShown = true;
        // Polls every 20 ms and returns at once, so the window's own event loop keeps running. The
        // timer belongs to the window and goes away with it.
        auto* poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, window, [window] {
            if (window->job().finished()) window->close();
        });
        poll->start(20);
    });
    app->commands().importConfiguration(0);
    EXPECT_TRUE(jobShown);
    // The prompter was not cleared in between, so the export's message is still first in the list.
    EXPECT_EQ(prompter.informations, (std::vector<std::string>{"Export success.", "Import success"}));
    std::string posted;
    for (const SeenRequest& seen : transport->seen()) {
        if (seen.request.path == "/forms/web_cfgImport") {
            EXPECT_EQ(seen.request.host, "198.18.0.21");
            posted = seen.body;
        }
    }
    EXPECT_NE(posted.find("\r\n\r\n[lan]\nipaddr=198.18.0.20\n\r\n"), std::string::npos) << posted;
}

}  // namespace
}  // namespace nimbrel::test
