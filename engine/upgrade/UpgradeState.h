#pragma once
// Where one device's firmware upgrade stands: under way up to Committing, then how it ended (which
// ends are failures, UpgradeSession::isFailure says). The numbers are kept in the upgrade history,
// so they never change.

namespace nimbrel {

enum class UpgradeState : int {
    Initial = 0,
    PleaseWait = 1,
    StartQueued = 2,
    TransferStarted = 3,
    Transferring = 4,
    FileSent = 5,
    Committing = 6,
    Done = 7,
    DisconnectedText = 8,
    FileNotFound = 9,
    TimeoutText = 10,
    UploadTimeout = 11,
    UpgradeTimeout = 12,
    StartRefused = 13,
    /// Left out by the session's failure budget or a failed canary; never contacted.
    NotStarted = 14,
    /// Left out because it already runs the firmware asked for.
    Skipped = 15,
    FileLengthError = 157,
    FileFormatError = 158,
    FileFormatError2 = 159,
    VersionFieldError = 160,
    Collision = 161,
    UpgradeFailed = 162,
    NoTextChange = 163,
    ConnectionLost = 164,
    TransferIncomplete = 165,
    TransferSocketFailed = 166,
    Cancelled = 167,
};

/// The state's number, as the history keeps it.
constexpr int stateNumber(UpgradeState state) {
    return static_cast<int>(state);
}

}  // namespace nimbrel
