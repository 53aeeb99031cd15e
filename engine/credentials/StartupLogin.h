#pragma once
// The start-up login sequence without its windows: whether a utility password must be created
// first, the creation, and the choice between "Device Search only" and "Device Management" with
// its password check. The outcome is the session's login mode and its utility password.

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/credentials/PasswordRules.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

class StartupLogin {
  public:
    StartupLogin(SearchManager& manager, std::filesystem::path dataFolder);

    /// With a key.dat of at least 4 bytes: loads the login table under the placeholder key and
    /// returns true. Otherwise deletes custom.dat (it belongs to a password that is gone) and
    /// returns false: a utility password must be created before anyone can log in.
    bool begin();

    /// The creation dialog's OK: checks the two entries and writes key.dat. The check's message
    /// when refused; `saved` tells whether key.dat could be written.
    struct Creation {
        PasswordCheck check;
        bool saved = false;
    };
    Creation createPassword(std::string_view password, std::string_view confirm);

    /// "Device Search only": any password field is accepted and key.dat is never read.
    void chooseSearchOnly();
    /// "Device Management": on success the utility password becomes the session's, the login
    /// table is loaded again under it, the default-login switch is read and management is on.
    UtilityLoginCheck chooseManagement(std::string_view typed);

    const std::string& utilityPassword() const { return utilityPassword_; }
    /// What is wrong with custom.dat as the management login read it; empty when it read cleanly.
    const std::string& loginFileDamage() const { return loginFileDamage_; }
    bool searchOnly() const { return manager_.searchOnly; }
    bool managementLoggedIn() const { return managementLoggedIn_; }

  private:
    SearchManager& manager_;
    std::filesystem::path dataFolder_;
    std::string utilityPassword_;
    bool managementLoggedIn_ = false;
    std::string loginFileDamage_;
};

}  // namespace nimbrel
