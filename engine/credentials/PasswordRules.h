#pragma once
// The checks of the utility password dialogs (create, start-up login, change) as engine rules:
// each returns the numbered message to show and the field that takes the focus.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings/Settings.h"

namespace nimbrel {

enum class PasswordField { None, Password, Confirm, Current, New };

struct PasswordCheck {
    int message = 0;  // numbered user message; 0 when accepted
    PasswordField focus = PasswordField::None;
    // What the numbered message leaves unsaid: the label of the entry left empty, or that two
    // filled entries differ.
    std::string_view emptyEntry;
    bool entriesDiffer = false;
    bool ok() const { return message == 0; }
};

/// The message of a refused check as a dialog or a prompt shows it: the numbered text, then
/// which entry is empty or that the entries differ.
std::string passwordCheckText(const PasswordCheck& check);

/// Creating the utility password: 4 to 32 characters, confirmed by a second entry.
PasswordCheck checkNewUtilityPassword(std::string_view password, std::string_view confirm);

/// The start-up login in device-management mode. `keyFile` is what key.dat holds (up to 32 bytes),
/// nothing when it cannot be opened.
struct UtilityLoginCheck {
    bool accepted = false;
    int message = 0;  // shown when not accepted; 0 also when key.dat is unreadable or empty
    PasswordField focus = PasswordField::None;
    /// Both length checks passed, so the session leaves search-only mode whatever the comparison.
    bool managementChosen = false;
};
UtilityLoginCheck checkUtilityLogin(std::string_view typed, const std::optional<std::string>& keyFile,
                                    const PasswordMaskTable& table);

/// Changing the utility password. The current password is compared only when key.dat could be
/// read (`keyFile`); the new one must also fit key.dat's 32 bytes.
PasswordCheck checkPasswordChange(std::string_view current, std::string_view newPassword,
                                  std::string_view confirm, const std::optional<std::string>& keyFile,
                                  const PasswordMaskTable& table);

enum class PasswordChange { Updated, SaveFailed, LoginListUnreadable };

/// Replaces key.dat with the new password and re-keys custom.dat from the old one. When custom.dat
/// cannot be rewritten, key.dat is put back, so the stored device passwords stay readable; the
/// result then is `SaveFailed` and nothing has changed. A custom.dat that cannot be read
/// completely gives `LoginListUnreadable` before anything is written (loginFileDamageText says why).
PasswordChange changeUtilityPassword(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                                     std::string_view oldPassword, std::string_view newPassword);

}  // namespace nimbrel
