/*
 * Marks devices for a multi-device job, derives the status each one shows and turns status numbers
 * into texts. prepareJob sets the devices to Wait and hands them to the manager; after that
 * JobWatch::tick is called again and again and works from the sequences and answers recorded in
 * the devices. The watch keeps plain pointers, so the devices must outlive it.
 */
#include "engine/JobStatus.h"

#include "engine/LoginTable.h"
#include "engine/Messages.h"
#include "engine/SearchManager.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

void prepareJob(SearchManager& manager, std::uint16_t jobType, const std::vector<ZrnDevice*>& devices) {
    for (ZrnDevice* device : devices) {
        device->jobType = jobType;
        device->jobStatus = job_status::kWait;
    }
    manager.setJobDevices(devices);
}

int checkUnlockSelection(const std::vector<ZrnDevice*>& devices) {
    for (const ZrnDevice* device : devices) {
        if (!device->locked) return msg::kAlreadyUnlocked;
    }
    return 0;
}

void applyUnlockLogin(SearchManager& manager, const std::vector<ZrnDevice*>& devices, const std::string& user,
                      const std::string& password) {
    for (ZrnDevice* device : devices) {
        device->loginState = LoginState::NotYet;
        device->setLogin(device->hasCapability(capability::kUserNameLogin) ? user : "admin", password);
        device->credentialSource = CredentialSource::DeviceEntry;
        manager.loginTable().forgetLearned(device->macText);
    }
}

// Status 17 gives 4183 + 17 = 4200, "Cancelled."; 18 would run on into 4201, an unrelated text, so
// the later statuses need their own cases.
std::string_view jobStatusText(std::uint8_t status) {
    // Statuses 1..17 are messages 4184..4200 in order; the later ones were added with own numbers.
    if (status >= 1 && status <= 17) return messageText(4183 + status);
    switch (status) {
        case 18: return messageText(4274);
        case 19: return messageText(4280);
        case 20: return messageText(4288);
        case 21: return messageText(4289);
        default: return {};
    }
}

JobWatch::JobWatch(std::uint16_t jobType, std::vector<ZrnDevice*> devices)
    : jobType_(jobType), devices_(std::move(devices)) {}

JobWatch::Tick JobWatch::tick() {
    Tick t;
    for (ZrnDevice* device : devices_) {
        if (device == nullptr) continue;
        // Wait (1) and Running (2) lie below Success (3) and count as active, as does 0; Idle (4)
        // and the failures do not. This branch only reads the status, while command jobs have it
        // worked out below.
        if (jobType_ < 999 && device->jobStatus < job_status::kSuccess) ++t.active;
        if (jobType_ >= job_type::kFirstTcpCommand) {
            for (const std::uint32_t sequence : device->jobSequencesSnapshot()) {
                // An answer settles the sequence: the login and connection checks are skipped, so
                // a connection dropped after the answer cannot replace Success or Failed.
                if (const auto result = device->getCommandResult(sequence)) {
                    device->jobStatus = result->status != 0 ? job_status::kFailed : job_status::kSuccess;
                    continue;
                }
                const LoginState login = device->loginState;
                if (login == LoginState::NotYet) {
                    device->jobStatus = job_status::kRunning;
                    ++t.active;
                } else if (login == LoginState::AnswerTimeout) {
                    device->jobStatus = job_status::kTimeout;
                }
                // Comes after the login checks so that Disconnect replaces Running or Timeout.
                if (static_cast<std::uint8_t>(device->connState.load()) & 0x80) device->jobStatus = job_status::kDisconnect;
            }
        }
        if (device->jobStatus == job_status::kSuccess) ++t.succeeded;
    }
    // An empty list compares 0 with 0 and counts as all succeeded.
    t.allSucceeded = t.succeeded == static_cast<int>(devices_.size());
    return t;
}

}  // namespace nimbrel
