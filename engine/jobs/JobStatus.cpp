#include "engine/jobs/JobStatus.h"

#include "engine/credentials/LoginTable.h"
#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

int jobStatusMessage(std::uint8_t status) {
    if (status >= job_status::kWait && status <= job_status::kCancelled) {
        return msg::kJobWait + (status - job_status::kWait);
    }
    switch (status) {
        case job_status::kFileNotFound: return msg::kJobFileNotFound;
        case job_status::kSaveConfigFailed: return msg::kJobSaveConfigFailed;
        case job_status::kTimeout: return msg::kJobTimeout;
        case job_status::kDisconnect: return msg::kJobDisconnect;
        default: return 0;
    }
}

std::string_view jobStatusText(std::uint8_t status) {
    if (status == job_status::kCertificateChanged) return kCertificateChangedText;
    const int message = jobStatusMessage(status);
    return message == 0 ? std::string_view() : messageText(message);
}

int checkUnlockSelection(const Devices& devices) {
    for (const DevicePtr& device : devices) {
        if (!device->locked) return msg::kAlreadyUnlocked;
    }
    return 0;
}

void applyUnlockLogin(SearchManager& manager, const Devices& devices, const std::string& user,
                      const std::string& password) {
    for (const DevicePtr& device : devices) {
        device->loginState = LoginState::NotYet;
        device->setLogin(device->hasCapability(capability::kUserNameLogin) ? user : "admin", password);
        device->credentialSource = CredentialSource::DeviceEntry;
        manager.loginTable().forgetLearned(device->macText());
    }
}

}  // namespace nimbrel
