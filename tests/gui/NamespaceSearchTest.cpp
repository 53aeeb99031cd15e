// Searches from the main window against simulated devices. The test's main thread, which runs the
// windows, enters the tool's namespace with setns(2) for the duration of a test: sockets and
// threads it creates there stay there, and nothing reaches the host's own interfaces.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QToolButton>

#include "engine/Messages.h"
#include "gui/DeviceListView.h"
#include "gui/IpEdit.h"
#include "gui/TAppForm.h"
#include "gui/TSearchIPForm.h"
#include "gui/TSearchRangeForm.h"
#include "support/TestNetwork.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using gui::TAppForm;

constexpr const char* kDevices = R"({"devices":[
  {"model":"ZR-5000","ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"},
  {"model":"ZC-210","ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","flags":5},
  {"model":"ZR-7000","ip":"198.18.0.12","mac":"00:1A:2B:00:00:03"}]})";

class NamespaceSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32"};
        net_ = std::make_unique<TestNetwork>(layout);
        if (net_->state() == TestNetwork::State::Unavailable) {
            GTEST_SKIP() << net_->problem();
        }
        ASSERT_EQ(net_->state(), TestNetwork::State::Ready) << net_->problem();
        if (std::string(NIMBREL_DEVSIM_PATH).empty()) {
            GTEST_SKIP() << "built without the simulator";
        }
        ASSERT_EQ(net_->startSimulator(kDevices), "");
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
        settings.connectTimeout = 2;
        manager_ = std::make_unique<SearchManager>(settings, std::make_unique<LinuxNetworkSystem>());
        manager_->eventLog().loadLogFileFolder(dir_.path());
        store_ = std::make_unique<SettingsStore>(dir_.path() / "nimbrel.conf");
        context_ = std::make_unique<gui::AppContext>(
            gui::AppContext{*manager_, prompter_, *store_, dir_.path(), {false, true}, "secret"});
        app_ = std::make_unique<TAppForm>(*context_);
        app_->setRefreshOnSelect(false);
    }

    void TearDown() override {
        app_.reset();
        manager_.reset();
        if (entered_) {
            EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
        }
        if (home_ >= 0) ::close(home_);
    }

    std::vector<std::string> rows(int column) {
        std::vector<std::string> out;
        auto& list = app_->deviceList();
        for (int r = 0; r < list.rowCount(); ++r) out.push_back(list.item(r, column)->text().toStdString());
        return out;
    }

    TempDir dir_;
    RecordingPrompter prompter_;
    std::unique_ptr<TestNetwork> net_;
    std::unique_ptr<SearchManager> manager_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<gui::AppContext> context_;
    std::unique_ptr<TAppForm> app_;
    int home_ = -1;
    bool entered_ = false;
};

TEST_F(NamespaceSearchTest, ToolbarSearchListsTheDevicesThenTargetedSearchesReplaceThem) {
    app_->show();
    app_->findChild<QToolButton*>("ToolButton1")->click();
    EXPECT_EQ(rows(0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(rows(2), (std::vector<std::string>{"198.18.0.10", "198.18.0.11", "198.18.0.12"}));
    EXPECT_EQ(rows(1), (std::vector<std::string>{"ZR-5000", "ZC-210", "ZR-7000"}));
    EXPECT_TRUE(prompter_.warnings.empty());

    whenShown<gui::TSearchIPForm>([](gui::TSearchIPForm* form) {
        form->findChild<gui::IpEdit*>("ipEdit")->setText("198.18.0.11");
        form->btnOkClick();
    });
    app_->action("SearchIPAction")->trigger();
    EXPECT_EQ(rows(0), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(2), std::vector<std::string>{"198.18.0.11"});

    whenShown<gui::TSearchRangeForm>([](gui::TSearchRangeForm* form) {
        form->findChild<gui::IpEdit*>("ipStart")->setText("198.18.0.100");
        form->findChild<gui::IpEdit*>("ipEnd")->setText("198.18.0.110");
        form->btnOkClick();
    });
    app_->action("SearchRangeAction")->trigger();
    EXPECT_EQ(app_->deviceList().rowCount(), 0);
    EXPECT_EQ(prompter_.informations,
              std::vector<std::string>{std::string(messageText(msg::kRangeSearchFoundNone))});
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
        std::unique_ptr<QDialog> form;
        if (c.end) {
            auto range = std::make_unique<gui::TSearchRangeForm>(*app_);
            range->findChild<gui::IpEdit*>("ipStart")->setText(c.start);
            range->findChild<gui::IpEdit*>("ipEnd")->setText(c.end);
            range->show();
            range->btnOkClick();
            form = std::move(range);
        } else {
            auto single = std::make_unique<gui::TSearchIPForm>(*app_);
            single->show();
            single->btnOkClick();
            form = std::move(single);
        }
        EXPECT_EQ(prompter_.warnings, std::vector<std::string>{std::string(messageText(c.message))})
            << c.start;
        EXPECT_TRUE(form->isVisible()) << c.start;
        EXPECT_EQ(form->result(), 0) << c.start;
        if (c.focus) {
            ASSERT_NE(form->focusWidget(), nullptr);
            EXPECT_EQ(form->focusWidget()->objectName(), c.focus) << c.start;
        }
    }
}

}  // namespace
}  // namespace nimbrel::test
