#pragma once
// Numbered user messages. Windows and jobs refer to texts by number; some numbers share a text on
// purpose, because each use has its own number.

#include <span>
#include <string_view>

namespace nimbrel {

struct Message {
    int number;
    std::string_view text;
};

/// The text of numbered user message `number`; empty when the table has no such number.
std::string_view messageText(int number);

/// Every message, ascending by number.
std::span<const Message> messageTable();

namespace msg {
inline constexpr int kFileDoesNotExist = 4003;
inline constexpr int kAssignIpOk = 4006;
inline constexpr int kAssignIpFailed = 4007;
inline constexpr int kProductName = 4100;
inline constexpr int kVersion = 4101;  // followed directly by kBuild, hence its trailing blank
inline constexpr int kBuild = 4103;
inline constexpr int kEnterIpAddress = 4110;
inline constexpr int kIpRangeIncorrect = 4112;
inline constexpr int kIpRangeNotClassC = 4113;

// Firmware upgrade states.
inline constexpr int kFileLengthFieldError = 4115;
inline constexpr int kFileFormatError2106 = 4116;
inline constexpr int kFileFormatError2107 = 4117;
inline constexpr int kVersionFieldError = 4118;
inline constexpr int kCollisionError = 4119;
inline constexpr int kFirmwareUpgradeFailed = 4120;
inline constexpr int kDeviceDisconnected = 4121;
inline constexpr int kFirmwareFileNotFound = 4122;
inline constexpr int kConnectionTerminated = 4123;
inline constexpr int kPleaseWait = 4124;
inline constexpr int kUpgradeStateTimeout = 4125;
inline constexpr int kUpgradeInitial = 4126;

inline constexpr int kAlreadyUnlocked = 4127;
inline constexpr int kConnectionTimeout = 4128;
inline constexpr int kUploadDisabled = 4129;
inline constexpr int kCreatePassword = 4130;
inline constexpr int kPasswordIncorrect = 4134;
inline constexpr int kPasswordTooShort = 4135;
inline constexpr int kPasswordTooLong = 4136;
inline constexpr int kCancelPasswordSettings = 4137;
inline constexpr int kIsNotValid = 4145;  // appended to the offending text
inline constexpr int kPasswordsInconsistent = 4146;
inline constexpr int kCurrentPasswordIncorrect = 4147;
inline constexpr int kPasswordEmpty = 4148;
inline constexpr int kPasswordUpdated = 4149;
inline constexpr int kDeviceExistsInList = 4150;

// Address assignment: column headers and modes.
inline constexpr int kMacAddress = 4151;
inline constexpr int kIpAddress = 4152;
inline constexpr int kSubnetMask = 4153;
inline constexpr int kGateway = 4154;
inline constexpr int kStaticIp = 4155;
inline constexpr int kDhcpForAll = 4156;

inline constexpr int kIpsNotEnough = 4158;
inline constexpr int kIpInvalid = 4159;
inline constexpr int kUploadTimeout = 4160;
inline constexpr int kUpgradeTimeout = 4161;

// Labels of the advanced settings.
inline constexpr int kRetryCountLabel = 4162;
inline constexpr int kRetryIntervalLabel = 4163;
inline constexpr int kConnectTimeoutLabel = 4164;
inline constexpr int kUpgradeTimeoutLabel = 4165;
inline constexpr int kProtocolTimeoutLabel = 4166;

inline constexpr int kPrimaryDns = 4168;
inline constexpr int kSecondaryDns = 4169;
inline constexpr int kConfirmPassword = 4172;
inline constexpr int kUpgradeDuplicateIps = 4173;
inline constexpr int kRefreshAllDuplicateIps = 4175;
inline constexpr int kDuplicateIps = 4176;
inline constexpr int kDeviceNotFound = 4177;
inline constexpr int kQueryInfoFailed = 4178;
inline constexpr int kSelectOneField = 4179;
inline constexpr int kSelectOneItem = 4180;
inline constexpr int kRangeSearchFoundNone = 4181;
inline constexpr int kConfirmStopLogin = 4182;

// Job statuses 1 to 17, in status order.
inline constexpr int kJobWait = 4184;
inline constexpr int kJobRunning = 4185;
inline constexpr int kJobSuccess = 4186;
inline constexpr int kJobIdle = 4187;
inline constexpr int kJobFailed = 4188;
inline constexpr int kJobLoginFailed = 4189;
inline constexpr int kJobUnknownFilePath = 4190;
inline constexpr int kJobRestartFailed = 4191;
inline constexpr int kJobClearCookieFailed = 4192;
inline constexpr int kJobSetCookieFailed = 4193;
inline constexpr int kJobSecurityNumberFailed = 4194;
inline constexpr int kJobReceiveFailed = 4195;
inline constexpr int kJobMd5Failed = 4196;
inline constexpr int kJobDoLoginFailed = 4197;
inline constexpr int kJobSessionCheckFailed = 4198;
inline constexpr int kJobLogoutFailed = 4199;
inline constexpr int kJobCancelled = 4200;

inline constexpr int kHttpService = 4201;
inline constexpr int kAccessingSerialModule = 4217;
inline constexpr int kSearchCaption = 4264;
inline constexpr int kSearchDevicesQuestion = 4265;
inline constexpr int kSearchAfterSeconds = 4269;  // %s: seconds left
inline constexpr int kDeviceSearchOnly = 4271;
inline constexpr int kDeviceManagement = 4272;
inline constexpr int kLoggingToDevice = 4273;
inline constexpr int kJobFileNotFound = 4274;      // job status 18
inline constexpr int kJobSaveConfigFailed = 4280;  // job status 19
inline constexpr int kTransferIncomplete = 4285;
inline constexpr int kUpgradeInitialUpload = 4286;
inline constexpr int kUpgradeReadyToUpload = 4287;
inline constexpr int kJobTimeout = 4288;     // job status 20
inline constexpr int kJobDisconnect = 4289;  // job status 21
}  // namespace msg

}  // namespace nimbrel
