// The history window over a repository the test writes: the versions listed, the coloured diff
// between two, and "Restore This Version" asking before it hands over the exact bytes.

#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <optional>
#include <string>

#include "engine/history/ConfigRepository.h"
#include "gui/THistoryForm.h"
#include "platform/FileReplace.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

constexpr const char* kStem = "00-1A-2B-00-00-20";

TEST(HistoryWindowTest, ListsVersionsShowsTheirDiffAndRestoresOnlyWhenConfirmed) {
    TempDir folder;
    std::string problem;
    auto repository =
        ConfigRepository::open(folder.path() / "backups", ConfigRepository::Mode::Write, problem);
    ASSERT_NE(repository, nullptr) << problem;
    const std::string inventory = "{\"address\":\"198.18.0.20\"}\n";
    for (const char* ssid : {"alpha", "beta", "gamma"}) {
        const std::filesystem::path config = folder.path() / "exported.ini";
        ASSERT_TRUE(replaceFileWhole(config, std::string("[wlan]\nssid0=") + ssid + "\nkey0=<secret>\n"));
        const DeviceFiles files{kStem, config, inventory};
        ASSERT_TRUE(repository->commit({files}, std::string("Backup: ") + ssid, problem)) << problem;
    }

    RecordingPrompter prompter;
    std::optional<std::string> restored;
    gui::THistoryForm form(*repository, kStem, prompter,
                           [&](const std::string& config) { restored = config; });
    QListWidget* list = form.versionList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(0)->text().endsWith("Backup: gamma")) << list->item(0)->text().toStdString();
    EXPECT_FALSE(form.restoreButton()->isEnabled());

    // Two versions: oldest to newest, removed red, added green, the markup's own text escaped.
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    const QString html = form.diffView()->toHtml();
    EXPECT_TRUE(html.contains("color:#c00000;\">-ssid0=alpha")) << html.toStdString();
    EXPECT_TRUE(html.contains("color:#0a7d00;\">+ssid0=gamma")) << html.toStdString();
    EXPECT_FALSE(form.restoreButton()->isEnabled());

    // One version: what it changed, and it can be restored once the question is answered Yes.
    list->clearSelection();
    list->item(1)->setSelected(true);
    EXPECT_TRUE(form.diffView()->toPlainText().contains("+ssid0=beta"));
    ASSERT_TRUE(form.restoreButton()->isEnabled());
    prompter.answers = {false};
    form.restoreButton()->click();
    EXPECT_EQ(prompter.questions.size(), 1u);
    EXPECT_FALSE(restored.has_value());
    prompter.answers = {true};
    form.restoreButton()->click();
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(*restored, "[wlan]\nssid0=beta\nkey0=<secret>\n");
}

}  // namespace
}  // namespace nimbrel::test
