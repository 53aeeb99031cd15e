#pragma once
// Job types and statuses of multi-device jobs, and the rules both faces apply before a job.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/discovery/SearchManager.h"

namespace nimbrel {

namespace job_type {
inline constexpr std::uint16_t kNone = 0;
inline constexpr std::uint16_t kConfigImport = 2;
inline constexpr std::uint16_t kConfigExport = 3;
inline constexpr std::uint16_t kNetworkInfo = 4;
inline constexpr std::uint16_t kDiagnosticsImport = 5;
inline constexpr std::uint16_t kDiagnosticsView = 6;
inline constexpr std::uint16_t kDiagnosticsExport = 7;
inline constexpr std::uint16_t kDeviceInfoExport = 8;
inline constexpr std::uint16_t kTimeSync = 9;
inline constexpr std::uint16_t kReboot = 1002;
inline constexpr std::uint16_t kUnlock = 1003;
/// Job types from here on are commands over the device's command connection.
inline constexpr std::uint16_t kFirstTcpCommand = 1000;
/// The locate command switched on or off, run as a job like the others.
inline constexpr std::uint16_t kLocateOn = 1040;
/// New IP settings sent with the set-values command.
inline constexpr std::uint16_t kAssignIp = 1030;
inline constexpr std::uint16_t kLocateOff = 1041;
}  // namespace job_type

/// Statuses 1..17 show messages 4184..4200 in order; the later ones have numbers of their own.
namespace job_status {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kWait = 1;
inline constexpr std::uint8_t kRunning = 2;
inline constexpr std::uint8_t kSuccess = 3;
inline constexpr std::uint8_t kIdle = 4;
inline constexpr std::uint8_t kFailed = 5;
inline constexpr std::uint8_t kLoginFailed = 6;
inline constexpr std::uint8_t kRestartFailed = 8;
inline constexpr std::uint8_t kClearCookieFailed = 9;
inline constexpr std::uint8_t kSecurityNumberFailed = 11;
inline constexpr std::uint8_t kReceiveFailed = 12;
inline constexpr std::uint8_t kMd5Failed = 13;
inline constexpr std::uint8_t kDoLoginFailed = 14;
inline constexpr std::uint8_t kSessionCheckFailed = 15;
inline constexpr std::uint8_t kLogoutFailed = 16;
inline constexpr std::uint8_t kCancelled = 17;
inline constexpr std::uint8_t kFileNotFound = 18;
inline constexpr std::uint8_t kSaveConfigFailed = 19;
inline constexpr std::uint8_t kTimeout = 20;
inline constexpr std::uint8_t kDisconnect = 21;
/// The device's web server showed another certificate than the one recorded for it.
inline constexpr std::uint8_t kCertificateChanged = 22;
}  // namespace job_status

inline constexpr std::string_view kCertificateChangedText = "Device certificate changed";

/// The message number a status shows; 0 for none.
int jobStatusMessage(std::uint8_t status);
/// The text a status shows; empty for 0 and unknown statuses.
std::string_view jobStatusText(std::uint8_t status);
/// A status no job changes any more.
inline bool isFinalJobStatus(std::uint8_t status) { return status >= job_status::kSuccess; }

/// Unlock refuses a selection with a device that is already unlocked: the message number, or 0.
int checkUnlockSelection(const Devices& devices);
/// Gives each device the typed login for the unlock job: the typed user where the device's hello
/// carries a user name, "admin" elsewhere; a learned login of the device is forgotten.
void applyUnlockLogin(SearchManager& manager, const Devices& devices, const std::string& user,
                      const std::string& password);

}  // namespace nimbrel
