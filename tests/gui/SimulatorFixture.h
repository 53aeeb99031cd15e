#pragma once
// Windows against simulated devices. The test's main thread, which runs the windows, enters the
// tool's namespace with setns(2) for the duration of a test: sockets and threads it creates there
// stay there, and nothing reaches the host's own interfaces.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <vector>

#include "gui/DeviceListView.h"
#include "gui/TAppForm.h"
#include "support/TestNetwork.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {

class SimulatorFixture : public ::testing::Test {
  protected:
    /// `devices`: the simulator's configuration; `simAddresses`: the simulator's side of the link.
    SimulatorFixture(std::string devices, std::vector<std::string> simAddresses)
        : devices_(std::move(devices)), simAddresses_(std::move(simAddresses)) {}

    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = simAddresses_;
        net_ = std::make_unique<TestNetwork>(layout);
        if (net_->state() == TestNetwork::State::Unavailable) {
            GTEST_SKIP() << net_->problem();
        }
        ASSERT_EQ(net_->state(), TestNetwork::State::Ready) << net_->problem();
        if (std::string(NIMBREL_DEVSIM_PATH).empty()) {
            GTEST_SKIP() << "built without the simulator";
        }
        ASSERT_EQ(net_->startSimulator(devices_), "");
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const std::string path = "/run/netns/" + net_->namespaceName(TestNetwork::Side::Tool);
        const int tool = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home_, 0);
        ASSERT_GE(tool, 0);
        ASSERT_EQ(::setns(tool, CLONE_NEWNET), 0);
        ::close(tool);
        entered_ = true;

        Settings settings;
        settings.retryCount = 1;
        settings.multicastRetryCount = 1;
        settings.connectTimeout = 5;  // a reachable device must not time out on a loaded machine
        session_ = std::make_unique<Session>(settings, std::make_unique<LinuxNetworkSystem>());
        manager_ = &session_->manager();
        events_ = std::make_unique<gui::SessionEvents>(session_->handle());
        manager_->eventLog().loadLogFileFolder(dir_.path());
        store_ = std::make_unique<SettingsStore>(dir_.path() / "nimbrel.conf");
        context_ = std::make_unique<gui::AppContext>(
            gui::AppContext{*manager_, *events_, prompter_, *store_, dir_.path(), {false, true}, "secret"});
        app_ = std::make_unique<gui::TAppForm>(*context_);
        app_->setRefreshOnSelect(false);
    }

    void TearDown() override {
        app_.reset();
        events_.reset();
        manager_ = nullptr;
        session_.reset();
        if (entered_) {
            EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
        }
        if (home_ >= 0) ::close(home_);
    }

    /// Shows the main window and runs the toolbar's search.
    void search() {
        app_->show();
        app_->findChild<QToolButton*>("ToolButton1")->click();
    }

    std::vector<std::string> rows(int column) {
        std::vector<std::string> out;
        auto& list = app_->deviceList();
        for (int r = 0; r < list.rowCount(); ++r) out.push_back(list.cellText(r, column).toStdString());
        return out;
    }

    /// Selects the rows of the listed device addresses, in the list's order.
    void selectAddresses(const std::vector<std::string>& addresses) {
        auto& list = app_->deviceList();
        list.clearSelection();
        list.setSelectionMode(QAbstractItemView::MultiSelection);
        const std::vector<std::string> ips = rows(2);
        for (const std::string& ip : addresses) {
            const auto at = std::find(ips.begin(), ips.end(), ip);
            ASSERT_NE(at, ips.end()) << ip << " is not listed";
            list.selectRow(static_cast<int>(at - ips.begin()));
        }
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

    /// The item with text `path.back()` under the main window's menus `path` names, outermost
    /// first: {"&Device", "Config", "&Export"}.
    QAction* menuItem(const std::vector<QString>& path) {
        QList<QAction*> items = app_->menuBar()->actions();
        for (std::size_t i = 0; i < path.size(); ++i) {
            const auto at =
                std::find_if(items.begin(), items.end(), [&](QAction* a) { return a->text() == path[i]; });
            if (at == items.end()) {
                ADD_FAILURE() << "no menu item " << path[i].toStdString();
                return nullptr;
            }
            if (i + 1 == path.size()) return *at;
            if ((*at)->menu() == nullptr) {
                ADD_FAILURE() << path[i].toStdString() << " is no menu";
                return nullptr;
            }
            items = (*at)->menu()->actions();
        }
        return nullptr;
    }

    TempDir dir_;
    RecordingPrompter prompter_;
    std::unique_ptr<TestNetwork> net_;
    std::unique_ptr<Session> session_;
    SearchManager* manager_ = nullptr;  // the session's
    std::unique_ptr<gui::SessionEvents> events_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<gui::AppContext> context_;
    std::unique_ptr<gui::TAppForm> app_;

  private:
    std::string devices_;
    std::vector<std::string> simAddresses_;
    int home_ = -1;
    bool entered_ = false;
};

}  // namespace nimbrel::test
