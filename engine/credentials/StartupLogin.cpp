/*
 * Runs the start-up sequence and leaves its outcome in the manager's flags and login table.
 * begin() comes first; when it returns false, createPassword() has to write a key file before
 * chooseManagement() can accept anyone. Creating a password does not log in, as only an accepted
 * chooseManagement() sets managementLoggedIn_.
 */
#include "engine/credentials/StartupLogin.h"

#include <system_error>

#include "engine/credentials/CredentialFiles.h"

namespace nimbrel {

StartupLogin::StartupLogin(SearchManager& manager, std::filesystem::path dataFolder)
    : manager_(manager), dataFolder_(std::move(dataFolder)) {}

bool StartupLogin::begin() {
    if (keyFilePresent(dataFolder_)) {
        utilityPassword_ = manager_.settings().secondDefaultPassword;
        loadLoginTable(manager_.loginTable(), manager_.settings(), dataFolder_, utilityPassword_);
        return true;
    }
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing.
    std::filesystem::remove(loginFilePath(dataFolder_), ec);
    return false;
}

StartupLogin::Creation StartupLogin::createPassword(std::string_view password, std::string_view confirm) {
    Creation result;
    result.check = checkNewUtilityPassword(password, confirm);
    if (result.check.ok())
        result.saved = writeKeyFile(dataFolder_, manager_.settings().passwordMaskTable, password);
    return result;
}

void StartupLogin::chooseSearchOnly() {
    manager_.searchOnly = true;
}

UtilityLoginCheck StartupLogin::chooseManagement(std::string_view typed) {
    const Settings& settings = manager_.settings();
    const UtilityLoginCheck check =
        checkUtilityLogin(typed, readKeyFileBytes(dataFolder_), settings.passwordMaskTable);
    // This happens even when the password is then refused, as the flag depends on its length
    // alone.
    if (check.managementChosen) manager_.searchOnly = false;
    if (!check.accepted) return check;
    // Set before the reload below, which reads custom.dat with this password.
    utilityPassword_ = std::string(typed);
    loginFileDamage_ = loginFileDamageText(
        dataFolder_, loadLoginTable(manager_.loginTable(), settings, dataFolder_, utilityPassword_));
    manager_.defaultLoginEnabled = isDefaultLoginEnabled(dataFolder_);
    managementLoggedIn_ = true;
    return check;
}

}  // namespace nimbrel
