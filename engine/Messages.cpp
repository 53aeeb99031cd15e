/*
 * Holds the user-visible texts in one compile-time array sorted by number and finds them by binary
 * search. messageText searches with byNumber, while notAscending lets the build itself check the
 * order that search relies on. Both public functions hand out views into the same constant data,
 * so nothing is copied, no lock is needed and the results stay valid while the program runs. A new
 * message needs a constant in the msg namespace and an entry at its sorted place here; with the
 * constant alone the code still compiles, but the lookup yields an empty text.
 */
#include "engine/Messages.h"

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

using namespace msg;

// Texts are shown to users as they stand, odd wording included.
constexpr std::array kMessages{
    Message{kFileDoesNotExist, "File does not exist."},
    Message{kAssignIpOk, "Assign IP address OK."},
    Message{kAssignIpFailed, "Assign IP address failed."},
    Message{kProductName, "Nimbrel Tool"},
    Message{kVersion, "2.6.4 "},
    Message{kBuild, "Build 20101918"},
    Message{kEnterIpAddress, "Please enter an IP address."},
    Message{kIpRangeIncorrect, "IP range is incorrect."},
    Message{kIpRangeNotClassC, "IP Range is not in class C."},
    Message{kFileLengthFieldError, "File format error: File length field"},
    Message{kFileFormatError2106, "File format error."},
    Message{kFileFormatError2107, "File format error."},
    Message{kVersionFieldError, "File format error: Version field"},
    Message{kCollisionError, "Collision error."},
    Message{kFirmwareUpgradeFailed, "Firmware upgrade failed."},
    Message{kDeviceDisconnected, "Device is disconnected."},
    Message{kFirmwareFileNotFound, "Firmware file is not found."},
    Message{kConnectionTerminated, "Connection is terminated."},
    Message{kPleaseWait, "Please wait...."},
    Message{kUpgradeStateTimeout, "Timeout"},
    Message{kUpgradeInitial, "Initial"},
    Message{kAlreadyUnlocked, "Some of the selected devices are already unlocked."},
    Message{kConnectionTimeout, "Connection timeout."},
    Message{kUploadDisabled, "Disable upload"},
    Message{kCreatePassword, "Create a password to protect Nimbrel Tool."},
    Message{kPasswordIncorrect, "Password is incorrect."},
    Message{kPasswordTooShort, "Password cannot be empty or less than four characters."},
    Message{kPasswordTooLong, "Password is too long. (4 ~ 32 characters)."},
    Message{kCancelPasswordSettings, "Cancel password settings?"},
    Message{kIsNotValid, " is not valid."},
    Message{kPasswordsInconsistent, "'New password' and 'Confirm password' are inconsistent."},
    Message{kCurrentPasswordIncorrect, "Current password is incorrect."},
    Message{kPasswordEmpty, "Password is empty."},
    Message{kPasswordUpdated, "Password is updated."},
    Message{kDeviceExistsInList, "Device exists in list."},
    Message{kMacAddress, "MAC address"},
    Message{kIpAddress, "IP address"},
    Message{kSubnetMask, "Subnet mask"},
    Message{kGateway, "Gateway"},
    Message{kStaticIp, "Static IP address"},
    Message{kDhcpForAll, "DHCP for all"},
    Message{kIpsNotEnough, "IPs are not enough."},
    Message{kIpInvalid, "IP is invalid."},
    Message{kUploadTimeout, "Upload timeout."},
    Message{kUpgradeTimeout, "Upgrade timeout."},
    Message{kRetryCountLabel, "Retry count:"},
    Message{kRetryIntervalLabel, "Retry interval (ms):"},
    Message{kConnectTimeoutLabel, "Connection timeout (s):"},
    Message{kUpgradeTimeoutLabel, "Upgrade timeout (s):"},
    Message{kProtocolTimeoutLabel, "Protocol timeout (ms):"},
    Message{kPrimaryDns, "Primary DNS Server"},
    Message{kSecondaryDns, "Secondary DNS Server"},
    Message{kConfirmPassword, "Please confirm the password."},
    Message{kUpgradeDuplicateIps, "Firmware upgrade for devices with duplicate IP addresses is not allowed."},
    Message{kRefreshAllDuplicateIps,
            "\"Refresh all\" for devices with duplicate IP addresses is not allowed."},
    Message{kDuplicateIps,
            "Duplicate IPs are detected. Please make sure every device has unique IP address."},
    Message{kDeviceNotFound, "The specific device is not found."},
    Message{kQueryInfoFailed, "Query device info failed."},
    Message{kSelectOneField, "Please select at least one field."},
    Message{kSelectOneItem, "Please select one item only."},
    Message{kRangeSearchFoundNone, "No device is found during range search."},
    Message{kConfirmStopLogin, "Confirm to stop login?\nIf stop login, some information will lose."},
    Message{kJobWait, "Wait"},
    Message{kJobRunning, "Running"},
    Message{kJobSuccess, "Success"},
    Message{kJobIdle, "Idle"},
    Message{kJobFailed, "Failed"},
    Message{kJobLoginFailed, "Login failed."},
    Message{kJobUnknownFilePath, "Unknown file path."},
    Message{kJobRestartFailed, "Restart device failed."},
    Message{kJobClearCookieFailed, "Clear cookie failed."},
    Message{kJobSetCookieFailed, "Set cookie failed."},
    Message{kJobSecurityNumberFailed, "Get security number failed."},
    Message{kJobReceiveFailed, "Receive failed."},
    Message{kJobMd5Failed, "Get MD5 failed."},
    Message{kJobDoLoginFailed, "Do login failed."},
    Message{kJobSessionCheckFailed, "Login failed."},
    Message{kJobLogoutFailed, "Logout failed."},
    Message{kJobCancelled, "Cancelled."},
    Message{kHttpService, "Http Service"},
    Message{kAccessingSerialModule, "Accessing to Tessel-Module RS232. Please wait..."},
    Message{kSearchCaption, "Search"},
    Message{kSearchDevicesQuestion, "Search device(s)?"},
    Message{kSearchAfterSeconds, "Search devices after %s seconds"},
    Message{kDeviceSearchOnly, "Device Search Only"},
    Message{kDeviceManagement, "Device Management"},
    Message{kLoggingToDevice, "Logging in to the devices. Please wait..."},
    Message{kJobFileNotFound, "File not found."},
    Message{kJobSaveConfigFailed, "Save config failed"},
    Message{kTransferIncomplete, "Connection is terminated."},
    Message{kUpgradeInitialUpload, "Initial upload"},
    Message{kUpgradeReadyToUpload, "Ready to upload"},
    Message{kJobTimeout, "Timeout"},
    Message{kJobDisconnect, "Disconnect"},
};

// Orders entries by number alone, which lets a probe without text stand in for an entry. The
// comparison has to stay strict: with <=, lower_bound would step past the entry that is equal to
// the probe, and existing numbers would be reported as missing.
constexpr bool byNumber(const Message& a, const Message& b) {
    return a.number < b.number;
}

// True for a neighbouring pair that breaks the order. adjacent_find stops at the first such pair,
// so reaching the end proves the whole table sorted. The >= rejects duplicates as well: 4116
// followed by 4116 fails just as 4117 followed by 4116 does, while a gap such as 4103 to 4110
// passes. It is constexpr because the static_assert calls it during the build.
constexpr bool notAscending(const Message& a, const Message& b) {
    return a.number >= b.number;
}
// The lookup below depends on this ordering; a misplaced entry must not build.
static_assert(std::ranges::adjacent_find(kMessages, notAscending) == kMessages.end(),
              "message numbers must be strictly ascending");

}  // namespace

// Gaps in the numbering are normal, so a miss is an ordinary result and not an error. The empty
// view returned then has a null data() pointer, so callers must go by its length and not treat it
// as a C string.
std::string_view messageText(int number) {
    // Stops at the first entry whose number is not smaller than the one wanted. For 4110 that is
    // the entry itself; for 4104 it is also 4110, because 4103 is still smaller, and the
    // comparison below turns that into a miss.
    const auto it = std::lower_bound(kMessages.begin(), kMessages.end(), Message{number, {}}, byNumber);
    // The end test must come first: a number above the last entry, such as 5000, leaves the
    // iterator at the end, where it must not be dereferenced. A number below the first entry, such
    // as 1, lands on 4003 and is caught by the second test.
    if (it == kMessages.end() || it->number != number) {
        return {};
    }
    return it->text;
}

// The span refers to the static array itself, so a caller may keep it and may rely on the
// ascending order. Entries that share a text, such as 4116 and 4117, appear separately.
std::span<const Message> messageTable() {
    return kMessages;
}

}  // namespace nimbrel
