#pragma once
// Job types and statuses of multi-device jobs, and the watch that turns the devices' answers into
// the status each row shows. The job window ticks it from a timer; the command line from its loop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class SearchManager;
class ZrnDevice;

namespace job_type {
inline constexpr std::uint16_t kNetworkInfo = 4;
inline constexpr std::uint16_t kReboot = 1002;
inline constexpr std::uint16_t kUnlock = 1003;
/// Job types from here on are commands over the device's command connection.
inline constexpr std::uint16_t kFirstTcpCommand = 1000;
}  // namespace job_type

namespace job_status {
inline constexpr std::uint8_t kWait = 1;
inline constexpr std::uint8_t kRunning = 2;
inline constexpr std::uint8_t kSuccess = 3;
inline constexpr std::uint8_t kIdle = 4;
inline constexpr std::uint8_t kFailed = 5;
inline constexpr std::uint8_t kCancelled = 17;
inline constexpr std::uint8_t kTimeout = 20;
inline constexpr std::uint8_t kDisconnect = 21;
}  // namespace job_status

/// Marks each device for the job ("Wait") and makes them the manager's job list.
void prepareJob(SearchManager& manager, std::uint16_t jobType, const std::vector<ZrnDevice*>& devices);

/// Unlock refuses a selection with a device that is already unlocked: the message number, or 0.
int checkUnlockSelection(const std::vector<ZrnDevice*>& devices);
/// Gives each device the typed login for the unlock job: the typed user where the device's hello
/// carries a user name, "admin" elsewhere; a learned login of the device is forgotten.
void applyUnlockLogin(SearchManager& manager, const std::vector<ZrnDevice*>& devices, const std::string& user,
                      const std::string& password);

/// The text a status shows; empty for 0 and unknown statuses.
std::string_view jobStatusText(std::uint8_t status);

class JobWatch {
public:
    JobWatch(std::uint16_t jobType, std::vector<ZrnDevice*> devices);

    struct Tick {
        int active = 0;     // devices whose job is still going
        int succeeded = 0;  // devices showing "Success"
        bool allSucceeded = false;
    };
    /// One timer tick: works out every device's status from its answers.
    Tick tick();

    const std::vector<ZrnDevice*>& devices() const { return devices_; }

private:
    std::uint16_t jobType_;
    std::vector<ZrnDevice*> devices_;
};

}  // namespace nimbrel
