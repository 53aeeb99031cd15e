#include "engine/device/LoginTable.h"

#include "engine/device/ZrnDevice.h"
#include "platform/MacAddress.h"

namespace nimbrel {

LoginTable::LoginTable(const Settings& settings)
    : firstDefault_{settings.firstDefaultUser, settings.firstDefaultPassword},
      secondDefault_{settings.secondDefaultUser, settings.secondDefaultPassword} {}

void LoginTable::assignDeviceCredentials(ZrnDevice& device, bool searchOnly) {
    if (searchOnly) {
        device.setLogin(device.login().user, std::string());
        return;
    }
    LoginPair entry;
    {
        MutexLock guard(mutex_);
        if (const auto it = custom_.find(canonicalMac(device.macText())); it != custom_.end())
            entry = it->second;
    }
    if (entry.user.empty() && entry.password.empty()) {
        useFirstDefault(device);
        return;
    }
    device.setLogin(entry.user, entry.password);
    device.credentialSource = CredentialSource::DeviceEntry;
}

void LoginTable::useFirstDefault(ZrnDevice& device) {
    if (device.credentialSource == CredentialSource::DeviceEntry) return;
    device.credentialSource = CredentialSource::FirstDefault;
    const LoginPair login = firstDefault();
    device.setLogin(login.user, login.password);
}

bool LoginTable::useSecondDefault(ZrnDevice& device) {
    switch (device.credentialSource.load()) {
        case CredentialSource::FirstDefault: {
            const LoginPair login = secondDefault();
            device.setLogin(login.user, login.password);
            device.credentialSource = CredentialSource::SecondDefault;
            return true;
        }
        case CredentialSource::SecondDefault: {
            const LoginPair login = firstDefault();
            device.setLogin(login.user, login.password);
            return false;
        }
        case CredentialSource::DeviceEntry:
            return false;
    }
    return false;
}

void LoginTable::setCustomEntry(const std::string& mac, LoginPair login) {
    MutexLock guard(mutex_);
    custom_[canonicalMac(mac)] = std::move(login);
}

void LoginTable::setFirstDefault(LoginPair login) {
    MutexLock guard(mutex_);
    firstDefault_ = std::move(login);
}

void LoginTable::setSecondDefault(LoginPair login) {
    MutexLock guard(mutex_);
    secondDefault_ = std::move(login);
}

LoginPair LoginTable::firstDefault() const {
    MutexLock guard(mutex_);
    return firstDefault_;
}

LoginPair LoginTable::secondDefault() const {
    MutexLock guard(mutex_);
    return secondDefault_;
}

std::map<std::string, LoginPair> LoginTable::customEntries() const {
    MutexLock guard(mutex_);
    return custom_;
}

void LoginTable::learn(const std::string& mac, LoginPair login) {
    MutexLock guard(mutex_);
    learned_[canonicalMac(mac)] = std::move(login);
}

std::optional<LoginPair> LoginTable::learned(const std::string& mac) const {
    MutexLock guard(mutex_);
    const auto it = learned_.find(canonicalMac(mac));
    if (it == learned_.end()) return std::nullopt;
    return it->second;
}

void LoginTable::forgetLearned(const std::string& mac) {
    MutexLock guard(mutex_);
    learned_.erase(canonicalMac(mac));
}

void LoginTable::clearLearned() {
    MutexLock guard(mutex_);
    learned_.clear();
}

}  // namespace nimbrel
