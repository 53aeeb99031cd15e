#include "engine/jobs/JobStatus.h"

#include "engine/Messages.h"
#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

int jobStatusMessage(JobStatus status) {
    const auto number = static_cast<int>(status);
    if (status >= JobStatus::Wait && status <= JobStatus::Cancelled) {
        return msg::kJobWait + (number - static_cast<int>(JobStatus::Wait));
    }
    switch (status) {
        case JobStatus::FileNotFound:
            return msg::kJobFileNotFound;
        case JobStatus::SaveConfigFailed:
            return msg::kJobSaveConfigFailed;
        case JobStatus::Timeout:
            return msg::kJobTimeout;
        case JobStatus::Disconnect:
            return msg::kJobDisconnect;
        default:
            return 0;
    }
}

std::string_view jobStatusText(JobStatus status) {
    if (status == JobStatus::CertificateChanged) return kCertificateChangedText;
    if (status == JobStatus::TooLarge) return kTooLargeText;
    const int message = jobStatusMessage(status);
    return message == 0 ? std::string_view() : messageText(message);
}

std::string jobStatusWithReason(JobStatus status, const std::string& reason) {
    const std::string_view text = jobStatusText(status);
    if (reason.empty()) return std::string(text);
    if (text.empty() || reason.starts_with(text)) return reason;
    return std::string(text) + ": " + reason;
}

int checkUnlockSelection(const Devices& devices) {
    for (const DevicePtr& device : devices) {
        // One unlocked device refuses the whole selection; an empty selection passes.
        if (!device->locked) return msg::kAlreadyUnlocked;
    }
    return 0;
}

std::string unlockUser(const ZrnDevice& device, const std::string& user) {
    return device.hasCapability(capability::kUserNameLogin) ? user : "admin";
}

void applyUnlockLogin(SearchManager& manager, const Devices& devices, const std::string& user,
                      const std::string& password) {
    for (const DevicePtr& device : devices) {
        device->loginState = LoginState::NotYet;
        device->setLogin(unlockUser(*device, user), password);
        device->credentialSource = CredentialSource::DeviceEntry;
        manager.loginTable().forgetLearned(device->macText());
    }
}

std::string_view auditAction(JobKind kind) {
    switch (kind) {
        case JobKind::ConfigImport:
            return "import configuration";
        case JobKind::DiagnosticsImport:
            return "run diagnostics";
        case JobKind::TimeSync:
            return "sync time";
        case JobKind::Reboot:
            return "reboot";
        case JobKind::Unlock:
            return "unlock";
        case JobKind::AssignIp:
            return "assign IP";
        case JobKind::LocateOn:
            return "locate on";
        case JobKind::LocateOff:
            return "locate off";
        default:
            return {};
    }
}

}  // namespace nimbrel
