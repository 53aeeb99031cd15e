#pragma once
// The two credential files of the data folder. key.dat holds the utility password masked with an
// empty key; custom.dat (INI) holds the device login list, its passwords masked under the utility
// password, three decimal digits per masked byte. Both are created readable by their owner only
// and replaced whole, so a failed save leaves the previous file as it was.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings/Settings.h"
#include "platform/MacAddress.h"

namespace nimbrel {

class LoginTable;

inline constexpr std::string_view kKeyFileName = "key.dat";
inline constexpr std::string_view kLoginFileName = "custom.dat";
inline constexpr std::size_t kMinPasswordLength = 4;
inline constexpr std::size_t kMaxPasswordLength = 32;
/// A shorter key.dat counts as absent.
inline constexpr std::size_t kMinKeyFileSize = 4;

inline constexpr std::string_view kSaveOk = "Save OK.";
inline constexpr std::string_view kSaveFail = "Save Fail.";

// Sections and keys of custom.dat.
namespace login_file {
inline constexpr std::string_view kOptionsSection = "ITEM0";
inline constexpr std::string_view kDefaultLogin = "DefaultLogin";
inline constexpr std::string_view kIp = "ip";
inline constexpr std::string_view kUserName = "username";
inline constexpr std::string_view kMac = "mac";
inline constexpr std::string_view kPassword = "pwd";
inline constexpr std::string_view kFirstDefaultMac = "*";
inline constexpr std::string_view kSecondDefaultMac = "**";
inline constexpr std::string_view kFirstDefaultIp = "Default1";
inline constexpr std::string_view kSecondDefaultIp = "Default2";
/// "ITEM1", "ITEM2", ...
std::string entrySection(std::size_t number);
}  // namespace login_file

/// XORs `data` with a 32-byte key stream: the table XOR `key` where the key reaches, the table
/// alone beyond it. Its own inverse. Only the first 32 bytes of key and data take part; longer
/// data is cut there, as the stream has no byte for it.
std::string maskPassword(const PasswordMaskTable& table, std::string_view key, std::string_view data);

/// Each byte as three decimal digits ("%03d" of the unsigned value).
std::string encodeDigits(std::string_view bytes);
/// Three characters per byte, (100*d0 + 10*d1 + d2) modulo 256; an incomplete last group is
/// dropped, and at most 32 bytes are read.
std::string decodeDigits(std::string_view digits);

/// A device password as custom.dat stores it, and back (the clear text ends at a zero byte).
std::string encodeStoredPassword(const PasswordMaskTable& table, std::string_view utilityPassword,
                                 std::string_view password);
std::string decodeStoredPassword(const PasswordMaskTable& table, std::string_view utilityPassword,
                                 std::string_view digits);

std::filesystem::path keyFilePath(const std::filesystem::path& dataFolder);
std::filesystem::path loginFilePath(const std::filesystem::path& dataFolder);

/// What stands in the data folder where key.dat should be.
enum class KeyFileState { Missing, Present, TooShort, Unreadable };
struct KeyFileStatus {
    KeyFileState state = KeyFileState::Missing;
    std::size_t size = 0;  // bytes read, for TooShort
    std::string error;     // the system's reason, for Unreadable
};
KeyFileStatus inspectKeyFile(const std::filesystem::path& dataFolder);
/// What is wrong with a key.dat that is there but unusable, naming the file; empty for Missing and
/// Present.
std::string keyFileProblemText(const std::filesystem::path& dataFolder, const KeyFileStatus& status);

/// A custom.dat is present although key.dat is not usable: its passwords were masked under a
/// utility password that is gone, and creating a new one deletes it. The text that says so.
std::optional<std::string> orphanedLoginListText(const std::filesystem::path& dataFolder);

/// Up to the first 32 bytes of key.dat as stored; nothing when it cannot be opened.
std::optional<std::string> readKeyFileBytes(const std::filesystem::path& dataFolder);
/// key.dat exists and holds at least 4 bytes.
bool keyFilePresent(const std::filesystem::path& dataFolder);
/// Replaces key.dat with `password` masked under an empty key. False, leaving the old file as it
/// was, when the new one cannot be written completely.
bool writeKeyFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                  std::string_view password);

/// One entry of custom.dat, password in clear.
struct LoginFileEntry {
    std::string ip;
    std::string userName;
    std::string mac;
    std::string password;
    bool operator==(const LoginFileEntry&) const = default;
};

/// custom.dat as read: the entries that could be read and what could not.
struct LoginFileRead {
    bool exists = false;
    /// The file is there but could not be opened or read (permissions, I/O); nothing was read.
    std::string openError;
    std::optional<bool> defaultLogin;     // "ITEM0" "DefaultLogin", when present
    std::vector<LoginFileEntry> entries;  // "ITEM1" up to the first section without "mac"
    /// Entries that are there but could not be read: sections after a gap in the numbering or
    /// with names of their own, entries without "username" or "pwd", a "pwd" that is not three
    /// digits per byte, device entries without a user name or password, and each stray line.
    std::size_t unreadable = 0;
    bool clean() const { return unreadable == 0 && openError.empty(); }
};

/// Reads custom.dat; passwords are unmasked under `utilityPassword` (whether the file is clean
/// does not depend on it). A missing file reads as empty and clean.
LoginFileRead readLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                            std::string_view utilityPassword);

/// "<file>: the login list is damaged: N entries could not be read" (or why it cannot be read at
/// all); empty for a clean read.
std::string loginFileDamageText(const std::filesystem::path& dataFolder, const LoginFileRead& read);

/// Where the previous custom.dat is kept before a file that did not read cleanly is replaced.
std::filesystem::path loginBackupPath(const std::filesystem::path& dataFolder);
/// "The previous login list is kept as <backup>."
std::string loginBackupText(const std::filesystem::path& backup);

struct LoginFileWrite {
    bool saved = false;
    /// Set when the file replaced had not read cleanly and was copied there first.
    std::optional<std::filesystem::path> backup;
    explicit operator bool() const { return saved; }
};

/// Writes custom.dat whole: the default-login switch, then one section per entry from "ITEM1" on,
/// passwords masked under `utilityPassword`. Without `defaultLogin` no "ITEM0" is written. A
/// present file that does not read cleanly is first copied to custom.dat.bak (owner only); when
/// that copy cannot be made, nothing is written.
LoginFileWrite writeLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                              std::string_view utilityPassword, std::optional<bool> defaultLogin,
                              const std::vector<LoginFileEntry>& entries);

/// Reads every entry of custom.dat into the table, stopping at the first section without "mac".
/// Entries "*" and "**" set the two default logins; their empty fields take the settings' values.
/// A missing file reads as empty. Entries already in the table and not in the file stay. Returns
/// the read, so that the caller can report a damaged file.
LoginFileRead loadLoginTable(LoginTable& table, const Settings& settings,
                             const std::filesystem::path& dataFolder, std::string_view utilityPassword);

/// custom.dat exists and "DefaultLogin" of "ITEM0" is the integer 1.
bool isDefaultLoginEnabled(const std::filesystem::path& dataFolder);

/// Rewrites custom.dat after the utility password changed from `oldPassword` to `newPassword`:
/// entries from "ITEM1" up to the first without a MAC keep their fields, their passwords are
/// masked again under the new password. The default-login switch is carried over. True when there
/// was nothing to rewrite or the new file is in place; false leaves the old file untouched, also
/// when it cannot be read completely (a rewrite would drop what could not be read).
bool rekeyLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                    std::string_view oldPassword, std::string_view newPassword);

}  // namespace nimbrel
