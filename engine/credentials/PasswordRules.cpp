#include "engine/credentials/PasswordRules.h"

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"

namespace nimbrel {

namespace {

bool matchesKeyFile(std::string_view typed, const std::string& keyFile, const PasswordMaskTable& table) {
    return keyFile == maskPassword(table, {}, typed);
}

// The entry label is kept as a view, so it must outlive the returned check; the callers here pass
// string literals.
PasswordCheck refused(int message, PasswordField focus, std::string_view emptyEntry = {},
                      bool differ = false) {
    return {message, focus, emptyEntry, differ};
}

}  // namespace

std::string passwordCheckText(const PasswordCheck& check) {
    std::string text(messageText(check.message));
    // An empty entry takes precedence over differing ones. For a new password "abcd" with an empty
    // confirmation, the added line names the "Confirm" entry; with "abce" it says the entries
    // differ.
    if (!check.emptyEntry.empty()) {
        text += "\nThe \"" + std::string(check.emptyEntry) + "\" entry is empty.";
    } else if (check.entriesDiffer) {
        text += "\nThe two entries differ.";
    }
    return text;
}

PasswordCheck checkNewUtilityPassword(std::string_view password, std::string_view confirm) {
    if (password.size() < kMinPasswordLength) return refused(msg::kPasswordTooShort, PasswordField::Password);
    if (password.size() > kMaxPasswordLength) return refused(msg::kPasswordTooLong, PasswordField::Password);
    if (confirm.empty()) return refused(msg::kConfirmPassword, PasswordField::Password, "Confirm");
    // The confirmation needs no length check of its own: it must equal a password that has already
    // passed both limits.
    if (confirm != password) return refused(msg::kConfirmPassword, PasswordField::Password, {}, true);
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
    // Without key file content there is nothing to compare, so the result is neither accepted nor
    // given a message. Callers must test accepted, not message == 0.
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
    if (current.empty()) return refused(msg::kPasswordEmpty, PasswordField::Current, "Current password");
    if (newPassword.empty()) return refused(msg::kPasswordEmpty, PasswordField::New, "New password");
    if (confirm.empty()) return refused(msg::kPasswordEmpty, PasswordField::Confirm, "Confirm password");
    if (newPassword.size() < kMinPasswordLength) return refused(msg::kPasswordTooShort, PasswordField::New);
    if (confirm.size() < kMinPasswordLength) return refused(msg::kPasswordTooShort, PasswordField::Confirm);
    // The dialog's fields stop at 32 characters; a longer password would be cut in key.dat.
    if (newPassword.size() > kMaxPasswordLength) return refused(msg::kPasswordTooLong, PasswordField::New);
    if (keyFile && !matchesKeyFile(current, *keyFile, table)) {
        return refused(msg::kCurrentPasswordIncorrect, PasswordField::Current);
    }
    // An overlong confirmation is caught here, since the new password is known to fit by now and
    // the two cannot be equal. A wrong current password is reported before a mismatch.
    if (newPassword != confirm) return refused(msg::kPasswordsInconsistent, PasswordField::New);
    return {};
}

PasswordChange changeUtilityPassword(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                                     std::string_view oldPassword, std::string_view newPassword) {
    // This has to come before the key file is replaced: a login list that cannot be read
    // completely under the old password stops the change while both files are still untouched.
    if (!readLoginFile(dataFolder, table, oldPassword).clean()) return PasswordChange::LoginListUnreadable;
    if (!writeKeyFile(dataFolder, table, newPassword)) return PasswordChange::SaveFailed;
    if (rekeyLoginFile(dataFolder, table, oldPassword, newPassword)) return PasswordChange::Updated;
    // custom.dat is still keyed by the old password: key.dat must be too.
    writeKeyFile(dataFolder, table, oldPassword);
    return PasswordChange::SaveFailed;
}

}  // namespace nimbrel
