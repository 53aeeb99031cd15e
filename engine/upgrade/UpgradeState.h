#pragma once
// The firmware-upgrade states of a device record: progress below 128, failures from 128.

namespace nimbrel::upgrade_state {

inline constexpr int kInitial = 0;
inline constexpr int kPleaseWait = 1;
inline constexpr int kStartQueued = 2;
inline constexpr int kTransferStarted = 3;
inline constexpr int kTransferring = 4;
inline constexpr int kFileSent = 5;
inline constexpr int kCommitting = 6;
inline constexpr int kDone = 7;
inline constexpr int kDisconnectedText = 8;
inline constexpr int kFileNotFound = 9;
inline constexpr int kTimeoutText = 10;
inline constexpr int kUploadTimeout = 11;
inline constexpr int kUpgradeTimeout = 12;
inline constexpr int kStartRefused = 13;
/// Left out by the session's failure budget or a failed canary; never contacted.
inline constexpr int kNotStarted = 14;
/// Left out because it already runs the firmware asked for.
inline constexpr int kSkipped = 15;
/// States from here on are failures.
inline constexpr int kFirstFailure = 128;
inline constexpr int kFileLengthError = 157;
inline constexpr int kFileFormatError = 158;
inline constexpr int kFileFormatError2 = 159;
inline constexpr int kVersionFieldError = 160;
inline constexpr int kCollision = 161;
inline constexpr int kUpgradeFailed = 162;
inline constexpr int kNoTextChange = 163;
inline constexpr int kConnectionLost = 164;
inline constexpr int kTransferIncomplete = 165;
inline constexpr int kTransferSocketFailed = 166;
inline constexpr int kCancelled = 167;

}  // namespace nimbrel::upgrade_state
