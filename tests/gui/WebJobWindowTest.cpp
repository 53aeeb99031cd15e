// The job window over web jobs against a scripted web server: the status rule that turns "Stop"
// into "Close", the window that closes itself when every device succeeded, and "Stop", which
// cancels the devices still waiting while the one under way finishes.

#include <QPushButton>
#include <QTableWidget>
#include <condition_variable>
#include <mutex>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/THttpClientThread.h"
#include "engine/web/WebJobs.h"
#include "gui/TJobForm.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedTransport.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

// Runs jobs for two devices against scripted web answers and compares the window's status column,
// at index 4, its buttons, the files written and the requests made. A test sets up the web
// services first, because the window's job refers to them. start() then launches the job,
// pumpUntil waits while it works, and a tick called by hand brings the table up to date before it
// is read. A gate shared with the scripted server can hold a login halfway, so that stopping is
// tested at a known point.
constexpr int kStatus = 4;

class WebJobWindowTest : public GuiFixture {
  protected:
    WebJobWindowTest() {
        // Both devices sit on the tool's own subnet, so the job takes them one after another.
        network->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 1, ip("255.255.255.0")}};
        manager->refreshAddressTable();
        a = deliver("00:1A:2B:00:00:20", "198.18.0.20");
        b = deliver("00:1A:2B:00:00:21", "198.18.0.21");
        std::filesystem::create_directory(dir.path() / "out");
    }

    /// A device that takes any login, except at the addresses in `refusing`.
    void serve(std::vector<std::string> refusing = {}, const Settings& settings = {}) {
        auto owned = std::make_unique<ScriptedTransport>([this, refusing](const SeenRequest& seen) {
            const std::string path = seen.request.path.substr(0, seen.request.path.find('?'));
            if (path == "/webNonce") {
                std::unique_lock lock(gateMutex);
                gateOpened.wait(lock, [this] { return gateOpen; });
                return ScriptedAnswer(200, "0123456789abcdef");
            }
            const bool refused =
                std::find(refusing.begin(), refusing.end(), seen.request.host) != refusing.end();
            if (path == "/home.asp" && refused) return ScriptedAnswer(302, "", "/Login.asp");
            if (path == "/config.ini")
                return ScriptedAnswer(200, "[lan]\nipaddr=" + seen.request.host + "\n");
            return ScriptedAnswer(200, "page");
        });
        transport = owned.get();
        web = std::make_unique<WebServices>(settings, std::move(owned));
    }

    std::unique_ptr<gui::TJobForm> exportWindow() {
        const std::filesystem::path folder = dir.path() / "out";
        return std::make_unique<gui::TJobForm>(*manager, *events, JobKind::ConfigExport, Devices{a, b},
                                               webJobWorker(*web, WebJobParameters{folder}), web.get());
    }

    static QString statusOf(gui::TJobForm& window, int row) {
        // Rows follow the device list given to the window: 0 is the first device, 1 the second.
        return window.findChild<QTableWidget*>("ListView")->item(row, kStatus)->text();
    }

    void openGate() {
        {
            // The flag changes under the mutex, so a waiting request cannot miss it between
            // testing the condition and going to sleep. The inner block releases the lock before
            // the wake-up, letting the request go on at once.
            std::lock_guard lock(gateMutex);
            gateOpen = true;
        }
        gateOpened.notify_all();
    }

    DevicePtr a;
    DevicePtr b;
    ScriptedTransport* transport = nullptr;
    std::unique_ptr<WebServices> web;
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    // Open unless a test closes it, so the other tests pass the login without waiting.
    bool gateOpen = true;
};

TEST_F(WebJobWindowTest, StopGivesWayToCloseOnceNoDeviceIsActive) {
    // The second device is refused, which gives one success and one failure in the same job.
    serve({"198.18.0.21"});
    auto window = exportWindow();
    EXPECT_EQ(window->windowTitle(), "Export");
    window->start();
    ASSERT_TRUE(pumpUntil([&] { return window->job().finished(); }, 20000));
    // The job ending does not update the table at once; this tick copies the final statuses and
    // swaps the buttons.
    window->tick();
    EXPECT_EQ(statusOf(*window, 0), "Success");
    EXPECT_EQ(statusOf(*window, 1), "Do login failed.");
    // isHidden() is asked because this window is not shown: its buttons would count as not visible
    // either way, but only a hidden one was switched off explicitly.
    EXPECT_TRUE(window->findChild<QPushButton*>("stoplBtn")->isHidden());
    EXPECT_FALSE(window->findChild<QPushButton*>("closeBtn")->isHidden());
    EXPECT_FALSE(window->allSucceeded());
    // Only the device that succeeded left a file.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out"))
        files.push_back(entry.path().filename());
    // Comparing the whole list also proves that the refused device left no partial file.
    EXPECT_EQ(files, std::vector<std::string>{macFileStem(*a) + "-config.ini"});
}

TEST_F(WebJobWindowTest, AFileOverItsLimitEndsItsRowTooLargeSaysWhyAndLeavesNoFile) {
    Settings settings;
    settings.maxConfigSize = 16;  // the scripted configurations are longer
    serve({}, settings);
    auto window = exportWindow();
    window->start();
    ASSERT_TRUE(pumpUntil([&] { return window->job().finished(); }, 20000));
    window->tick();
    for (const int row : {0, 1}) {
        EXPECT_EQ(statusOf(*window, row), "Too large");
        const QString why = window->findChild<QTableWidget*>("ListView")->item(row, kStatus)->toolTip();
        EXPECT_TRUE(why.contains("File larger than 16 bytes (setting [Web] maxConfigSize)"))
            << why.toStdString();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
}

TEST_F(WebJobWindowTest, AWindowToldSoClosesItselfWhenEveryDeviceSucceeded) {
    serve();
    auto window = exportWindow();
    window->setCloseWhenAllSucceeded(true);
    // Shown here, unlike in the test before, so that the window going invisible really means it
    // closed.
    window->show();
    window->start();
    ASSERT_TRUE(pumpUntil([&] { return window->job().finished(); }, 20000));
    // Closing happens in the tick that finds both devices successful, so the window is checked
    // only after it.
    window->tick();
    EXPECT_TRUE(window->allSucceeded());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(WebJobWindowTest, StopCancelsEveryDeviceNotDoneAndNoStatusChangesAfterwards) {
    // Closed before the job starts; otherwise the first login could slip through before the test
    // stops it.
    gateOpen = false;  // the first device's login waits here
    serve();
    auto window = exportWindow();
    window->start();
    // A recorded request means the first device is now under way, held at the gate, with the
    // second still waiting behind it.
    ASSERT_TRUE(pumpUntil([&] { return !transport->seen().empty(); }, 20000));
    window->tick();
    EXPECT_FALSE(window->findChild<QPushButton*>("stoplBtn")->isHidden());
    window->cancelConfig();
    window->tick();
    // Every row not done shows "Cancelled." at once, the device under way too: its transfer is
    // stopped, and a device ends with the one status the window showed.
    EXPECT_EQ(statusOf(*window, 0), "Cancelled.");
    EXPECT_EQ(statusOf(*window, 1), "Cancelled.");
    // The held request has to be let go before the job can finish. Its answer arrives after the
    // cancellation and must not replace the status already shown.
    openGate();
    ASSERT_TRUE(pumpUntil([&] { return window->job().finished(); }, 20000));
    window->tick();
    EXPECT_EQ(statusOf(*window, 0), "Cancelled.");
    EXPECT_EQ(statusOf(*window, 1), "Cancelled.");
    // Devices are taken one after another, so a request to the second address would mean the job
    // went on after Stop.
    for (const SeenRequest& seen : transport->seen())
        EXPECT_EQ(seen.request.host, "198.18.0.20") << seen.request.path;
}

TEST_F(WebJobWindowTest, ARowRefusedForItsCertificateSaysWhyAndTrustsTheNewOneWhenAskedYes) {
    const auto fingerprint = [](char digit) {
        std::string text;
        for (int i = 0; i < 32; ++i) text += std::string(i == 0 ? "" : ":") + digit + digit;
        return text;
    };
    serve();
    web->pins = std::make_unique<CertificatePins>();
    ASSERT_TRUE(web->pins->trust(b->macText(), fingerprint('A')));
    transport->showCertificate(fingerprint('B'));  // the first device's first use
    auto window = exportWindow();
    window->start();
    ASSERT_TRUE(pumpUntil([&] { return window->job().finished(); }, 20000));
    window->tick();
    EXPECT_EQ(statusOf(*window, 0), "Success");
    EXPECT_EQ(statusOf(*window, 1), "Device certificate changed");
    const QString why = window->findChild<QTableWidget*>("ListView")->item(1, kStatus)->toolTip();
    EXPECT_TRUE(why.contains(QString::fromStdString("recorded SHA-256 " + fingerprint('A'))))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QString::fromStdString("presented SHA-256 " + fingerprint('B'))))
        << why.toStdString();
    EXPECT_FALSE(window->canTrustNewCertificate(0));
    ASSERT_TRUE(window->canTrustNewCertificate(1));

    QStringList asked;
    bool answer = false;
    window->setQuestion([&](const QString& question) {
        asked << question;
        return answer;
    });
    window->trustNewCertificate(1);  // No: nothing changes
    EXPECT_EQ(web->pins->check(b->macText(), fingerprint('B')).verdict, CertificatePins::Verdict::Changed);
    answer = true;
    window->trustNewCertificate(1);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].contains(QString::fromStdString("Recorded: SHA-256 " + fingerprint('A'))));
    EXPECT_TRUE(asked[1].contains(QString::fromStdString("Presented: SHA-256 " + fingerprint('B'))));
    EXPECT_EQ(web->pins->check(b->macText(), fingerprint('B')).verdict, CertificatePins::Verdict::Match);
    EXPECT_FALSE(window->canTrustNewCertificate(1));
    // The window's certificate events are in the audit trail, as the command line's are.
    std::vector<std::pair<std::string, std::string>> audited;
    for (const AuditRecord& record : readAuditTrail(dir.path() / kLogFolderName, {}))
        audited.emplace_back(record.entry.mac, record.entry.action);
    EXPECT_EQ(audited,
              (std::vector<std::pair<std::string, std::string>>{{a->macText(), "certificate first use"},
                                                                {b->macText(), "certificate changed"},
                                                                {b->macText(), "trust certificate"}}));
}

class ViewResultTest : public WebJobWindowTest {
  protected:
    ViewResultTest() {
        // The first device has two results ready; the second still runs its script.
        auto owned = std::make_unique<ScriptedTransport>([](const SeenRequest& seen) {
            // The query is kept here: requests that carry parameters are matched by their
            // beginning, the status request by its full path.
            const std::string& path = seen.request.path;
            const bool first = seen.request.host == "198.18.0.20";
            if (path.starts_with("/webNonce")) return ScriptedAnswer(200, "0123456789abcdef");
            if (path == "/iw_protocol/diag/runscript_status_get") {
                // The 2 in the idle answer is the number the window shows in its result column;
                // the running device reports 0.
                return ScriptedAnswer(200, first ? "IDLE|2|1" : "RUNNING|0");
            }
            if (path.starts_with("/iw_protocol/diag/runscript_result_get"))
                return ScriptedAnswer(200, "result");
            return ScriptedAnswer(200, "page");
        });
        transport = owned.get();
        web = std::make_unique<WebServices>(Settings{}, std::move(owned));
    }

    std::unique_ptr<gui::TJobForm> viewWindow() {
        return std::make_unique<gui::TJobForm>(*manager, *events, JobKind::DiagnosticsView, Devices{a, b},
                                               webJobWorker(*web), web.get());
    }

    // Compares the whole path including its query, so a request with parameters must be named with
    // them.
    bool asked(const std::string& host, const std::string& path) const {
        for (const SeenRequest& seen : transport->seen()) {
            if (seen.request.host == host && seen.request.path == path) return true;
        }
        return false;
    }
};

TEST_F(ViewResultTest, DownloadNeedsResultsOnEverySelectedRowAndStopCancelsTheRunningScript) {
    auto window = viewWindow();
    EXPECT_EQ(window->windowTitle(), "View Result");
    window->start();
    // The second script keeps running, so this job does not finish by itself; the test waits for
    // the pair of statuses instead.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return window->shownStatuses() == std::vector<JobStatus>{JobStatus::Idle, JobStatus::Running};
        },
        20000));
    window->tick();
    EXPECT_EQ(statusOf(*window, 0), "Idle");
    EXPECT_EQ(statusOf(*window, 1), "Running");
    auto* table = window->findChild<QTableWidget*>("ListView");
    EXPECT_EQ(table->item(0, 5)->text(), "2");
    EXPECT_FALSE(window->findChild<QPushButton*>("stoplBtn")->isHidden());
    auto* download = window->findChild<QPushButton*>("btnDownload");
    table->selectRow(0);
    // The selected row has results. Adding the running row, which has none, must switch the button
    // off, since the download covers the whole selection.
    EXPECT_TRUE(download->isEnabled());
    table->selectAll();
    EXPECT_FALSE(download->isEnabled());

    window->cancelConfig();
    // The cancel request is sent while the job works on, so the test waits for it to appear
    // instead of checking right after the call.
    ASSERT_TRUE(pumpUntil([&] { return asked("198.18.0.21", "/iw_protocol/diag/runscript_cancel"); }, 20000));
    // The idle device has no script to stop and must be left alone.
    EXPECT_FALSE(asked("198.18.0.20", "/iw_protocol/diag/runscript_cancel"));

    // The results of the first device, into a folder, in a window of their own.
    table->clearSelection();
    table->selectRow(0);
    const std::filesystem::path folder = dir.path() / "out";
    // Stands in for the folder dialog, which would otherwise wait for a user.
    window->setFolderChooser([folder] { return QString::fromStdString(folder.string()); });
    // Registered before the download starts, because the export window opens inside that call and
    // has to be answered from there.
    whenShown<gui::TJobForm>([](gui::TJobForm* exportWindow) {
        EXPECT_EQ(exportWindow->windowTitle(), "Diagnostics Export");
        // Pumps events within the callback until the export is done, so the status is read from a
        // finished job.
        EXPECT_TRUE(pumpUntil([exportWindow] { return exportWindow->job().finished(); }, 20000));
        exportWindow->tick();
        EXPECT_EQ(exportWindow->findChild<QTableWidget*>("ListView")->item(0, 4)->text(), "Success");
        // Closing the export window lets downloadResults() return to the test.
        exportWindow->accept();
    });
    window->downloadResults();
    // The status reported two results, so one numbered file is expected for each.
    for (const char* n : {"_1.aes", "_2.aes"}) {
        EXPECT_TRUE(std::filesystem::exists(folder / (macFileStem(*a) + "-diagnostics" + n))) << n;
    }
    // A result is deleted from the device in the course of the download, shown here for the second
    // file.
    EXPECT_TRUE(asked("198.18.0.20", "/iw_protocol/diag/runscript_result_delete?file_name=2"));
}

}  // namespace
}  // namespace nimbrel::test
