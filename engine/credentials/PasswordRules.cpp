#include "engine/credentials/PasswordRules.h"

#include "engine/credentials/CredentialFiles.h"
#include "engine/Messages.h"

namespace nimbrel {

namespace {

bool matchesKeyFile(std::string_view typed, const std::string& keyFile, const PasswordMaskTable& table) {
    return keyFile == maskPassword(table, {}, typed);
}

}  // namespace

PasswordCheck checkNewUtilityPassword(std::string_view password, std::string_view confirm) {
    if (password.size() < kMinPasswordLength) return {msg::kPasswordTooShort, PasswordField::Password};
    if (password.size() > kMaxPasswordLength) return {msg::kPasswordTooLong, PasswordField::Password};
    if (confirm != password) return {msg::kConfirmPassword, PasswordField::Password};
    return {};
}

UtilityLoginCheck checkUtilityLogin(std::string_view typed, const std::optional<std::string>& keyFile,
                                    const PasswordMaskTable& table) {
    UtilityLoginCheck result;
    if (typed.size() < kMinPasswordLength) {
        result.message = msg::kPasswordTooShort;
        result.focus = PasswordField::Password;
        return result;
    }
    if (typed.size() > kMaxPasswordLength) {
        result.message = msg::kPasswordTooLong;
        result.focus = PasswordField::Password;
        return result;
    }
    result.managementChosen = true;
    if (!keyFile || keyFile->empty()) return result;
    if (matchesKeyFile(typed, *keyFile, table)) {
        result.accepted = true;
    } else {
        result.message = msg::kPasswordIncorrect;
        result.focus = PasswordField::Password;
    }
    return result;
}

PasswordCheck checkPasswordChange(std::string_view current, std::string_view newPassword,
                                  std::string_view confirm, const std::optional<std::string>& keyFile,
                                  const PasswordMaskTable& table) {
    if (current.empty()) return {msg::kPasswordEmpty, PasswordField::Current};
    if (newPassword.empty()) return {msg::kPasswordEmpty, PasswordField::New};
    if (confirm.empty()) return {msg::kPasswordEmpty, PasswordField::Confirm};
    if (newPassword.size() < kMinPasswordLength) return {msg::kPasswordTooShort, PasswordField::New};
    if (confirm.size() < kMinPasswordLength) return {msg::kPasswordTooShort, PasswordField::Confirm};
    // The dialog's fields stop at 32 characters; a longer password would be cut in key.dat.
    if (newPassword.size() > kMaxPasswordLength) return {msg::kPasswordTooLong, PasswordField::New};
    if (keyFile && !matchesKeyFile(current, *keyFile, table)) {
        return {msg::kCurrentPasswordIncorrect, PasswordField::Current};
    }
    if (newPassword != confirm) return {msg::kPasswordsInconsistent, PasswordField::New};
    return {};
}

PasswordChange changeUtilityPassword(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                                     std::string_view oldPassword, std::string_view newPassword) {
    if (!readLoginFile(dataFolder, table, oldPassword).clean()) return PasswordChange::LoginListUnreadable;
    if (!writeKeyFile(dataFolder, table, newPassword)) return PasswordChange::SaveFailed;
    if (rekeyLoginFile(dataFolder, table, oldPassword, newPassword)) return PasswordChange::Updated;
    // custom.dat is still keyed by the old password: key.dat must be too.
    writeKeyFile(dataFolder, table, oldPassword);
    return PasswordChange::SaveFailed;
}

}  // namespace nimbrel
