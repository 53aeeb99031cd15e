#pragma once
// The device login list in memory: per-device logins from the login file, the two default logins,
// and the logins learned from successful logins during this run.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/settings/Settings.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ZrnDevice;

struct LoginPair {
    std::string user;
    std::string password;
};

class LoginTable {
  public:
    explicit LoginTable(const Settings& settings);

    /// Picks the login of a new device: its own entry, else the first default login. In
    /// search-only mode the device gets an empty password and nothing else changes.
    void assignDeviceCredentials(ZrnDevice& device, bool searchOnly);
    /// Loads the first default login unless the device uses its own entry.
    void useFirstDefault(ZrnDevice& device);
    /// Moves from the first to the second default login; true when there is a new login to try.
    bool useSecondDefault(ZrnDevice& device);

    void setCustomEntry(const std::string& mac, LoginPair login);
    void setFirstDefault(LoginPair login);
    void setSecondDefault(LoginPair login);
    LoginPair firstDefault() const;
    LoginPair secondDefault() const;
    std::map<std::string, LoginPair> customEntries() const;

    void learn(const std::string& mac, LoginPair login);
    std::optional<LoginPair> learned(const std::string& mac) const;
    void forgetLearned(const std::string& mac);
    void clearLearned();

  private:
    mutable Mutex mutex_;
    std::map<std::string, LoginPair> custom_ NIMBREL_GUARDED_BY(mutex_);
    std::map<std::string, LoginPair> learned_ NIMBREL_GUARDED_BY(mutex_);
    LoginPair firstDefault_ NIMBREL_GUARDED_BY(mutex_);
    LoginPair secondDefault_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
