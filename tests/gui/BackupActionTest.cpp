// The configuration menu's "Back Up" with the job window played by the test: the run goes into
// the repository of the data folder and the message says what each device came to.

#include <string>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/history/ConfigRepository.h"
#include "engine/web/WebJobs.h"
#include "gui/ConfigHistoryActions.h"
#include "platform/FileReplace.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

class BackupActionTest : public GuiFixture {};

TEST_F(BackupActionTest, KeepsWhatTheExportBroughtAndSaysWhyTheOthersFailed) {
    const DevicePtr a = deliver("00:1A:2B:00:00:20", "198.18.0.20");
    const DevicePtr b = deliver("00:1A:2B:00:00:21", "198.18.0.21");
    // Both answers' headers carry the hand-made answer's one MAC: each device goes in an export
    // of its own, and each lands in the file of the MAC it reports.
    std::vector<std::vector<std::string>> launched;
    gui::backUpDevices(
        context, {a, b}, [&](JobKind kind, Devices devices, const std::filesystem::path& folder) {
            EXPECT_EQ(kind, JobKind::ConfigExport);
            launched.emplace_back();
            std::vector<JobStatus> statuses;
            for (const DevicePtr& device : devices) {
                launched.back().push_back(device->currentIp());
                if (device == a) {
                    EXPECT_TRUE(replaceFileWhole(*exportPath(*device, folder, JobKind::ConfigExport),
                                                 "[lan]\nip=20\n"));
                    statuses.push_back(JobStatus::Success);
                } else {
                    device->setLastError(
                        "File larger than 16 bytes (setting [Web] maxConfigSize) ,error code: 0", 0);
                    statuses.push_back(JobStatus::TooLarge);
                }
            }
            return statuses;
        });
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"198.18.0.20"}, {"198.18.0.21"}}));
    ASSERT_EQ(prompter.warnings.size(), 1u);
    const std::string& text = prompter.warnings[0];
    EXPECT_TRUE(text.starts_with("1 changed, 0 unchanged, 1 failed.\nKept as version ")) << text;
    EXPECT_TRUE(
        text.ends_with("\n198.18.0.21  00:1A:2B:00:00:21: Too large: File larger than 16 bytes (setting "
                       "[Web] maxConfigSize) ,error code: 0"))
        << text;
    std::string problem;
    const auto repository =
        ConfigRepository::open(gui::backupRepositoryFolder(context), ConfigRepository::Mode::Read, problem);
    ASSERT_NE(repository, nullptr) << problem;
    EXPECT_EQ(repository->fileAt("00-1A-2B-00-00-20.ini", ""), "[lan]\nip=20\n");
    EXPECT_FALSE(repository->fileAt("00-1A-2B-00-00-21.ini", ""));
}

}  // namespace
}  // namespace nimbrel::test
