#pragma once
// Job kinds and statuses of multi-device jobs, and the rules both faces apply before a job.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/device/DevicePtr.h"

namespace nimbrel {

class SearchManager;

/// What a multi-device job does; an argument of the job, never part of a device record.
enum class JobKind : std::uint16_t {
    None = 0,
    ConfigImport = 2,
    ConfigExport = 3,
    NetworkInfo = 4,
    DiagnosticsImport = 5,
    DiagnosticsView = 6,
    DiagnosticsExport = 7,
    DeviceInfoExport = 8,
    TimeSync = 9,
    // Kinds from here on are commands over the device's command connection.
    Reboot = 1002,
    Unlock = 1003,
    AssignIp = 1030,  // new IP settings sent with the set-values command
    LocateOn = 1040,
    LocateOff = 1041,
};

/// The job talks over the device's command connection rather than its web pages.
inline bool isCommandJob(JobKind kind) {
    return static_cast<std::uint16_t>(kind) >= 1000;
}

/// The action a multi-device job type changes on a device, as the audit trail names it; empty for
/// jobs that only read.
std::string_view auditAction(JobKind kind);

/// Statuses Wait..Cancelled show messages 4184..4200 in order; the later ones have numbers of
/// their own.
enum class JobStatus : std::uint8_t {
    None = 0,
    Wait = 1,
    Running = 2,
    Success = 3,
    Idle = 4,
    Failed = 5,
    LoginFailed = 6,
    RestartFailed = 8,
    ClearCookieFailed = 9,
    SecurityNumberFailed = 11,
    ReceiveFailed = 12,
    Md5Failed = 13,
    DoLoginFailed = 14,
    SessionCheckFailed = 15,
    LogoutFailed = 16,
    Cancelled = 17,
    FileNotFound = 18,
    SaveConfigFailed = 19,
    Timeout = 20,
    Disconnect = 21,
    CertificateChanged = 22,  // the device's web server showed another certificate than the one recorded
    TooLarge = 23,            // a download passed its limit of size or count
};

inline constexpr std::string_view kCertificateChangedText = "Device certificate changed";
inline constexpr std::string_view kTooLargeText = "Too large";

/// The message number a status shows; 0 for none.
int jobStatusMessage(JobStatus status);
/// The text a status shows; empty for None and unknown statuses.
std::string_view jobStatusText(JobStatus status);
/// The status's text with the device's reason after it, once: a reason that already begins with
/// the status's words (a changed certificate's, with both fingerprints) stands alone.
std::string jobStatusWithReason(JobStatus status, const std::string& reason);
/// A status no job changes any more.
inline bool isFinalJobStatus(JobStatus status) {
    return status >= JobStatus::Success;
}

/// Unlock refuses a selection with a device that is already unlocked: the message number, or 0.
int checkUnlockSelection(const Devices& devices);
/// The user name the unlock job logs in to `device` with when `user` was typed.
std::string unlockUser(const ZrnDevice& device, const std::string& user);
/// Gives each device the typed login for the unlock job: the typed user where the device's hello
/// carries a user name, "admin" elsewhere; a learned login of the device is forgotten and its login
/// state starts again. Every face's unlock goes through here.
void applyUnlockLogin(SearchManager& manager, const Devices& devices, const std::string& user,
                      const std::string& password);

}  // namespace nimbrel
