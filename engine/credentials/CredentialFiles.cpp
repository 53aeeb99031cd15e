#include "engine/credentials/CredentialFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/device/LoginTable.h"
#include "platform/DataFolder.h"
#include "platform/FileReplace.h"
#include "platform/IniFile.h"
#include "platform/UniqueFd.h"

namespace nimbrel {

namespace login_file {
std::string entrySection(std::size_t number) {
    return "ITEM" + std::to_string(number);
}
}  // namespace login_file

namespace {

using namespace login_file;

void ensureFolder(const std::filesystem::path& folder) {
    prepareDataFolder(folder);
}

// Accepts the prefix in any letter case, followed by one to nine digits; the limit keeps the
// number at 999999999 or below, so it cannot overflow. On false the number may be untouched or
// half built, so look at the result first.
bool isEntrySection(std::string_view name, std::size_t& number) {
    constexpr std::string_view kPrefix = "ITEM";
    if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 9) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return false;
    }
    number = 0;
    for (const char c : name.substr(kPrefix.size())) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

/// Three digits per byte, each group a byte value, at most 32 bytes.
bool decodable(std::string_view digits) {
    // Empty text passes, which a default login with an empty password relies on. The upper limit
    // is 96 digits, the same 32 bytes at which decodeDigits stops.
    if (digits.size() % 3 != 0 || digits.size() > 3 * kMaxPasswordLength) return false;
    for (std::size_t at = 0; at < digits.size(); at += 3) {
        int value = 0;
        for (std::size_t i = at; i < at + 3; ++i) {
            if (digits[i] < '0' || digits[i] > '9') return false;
            value = value * 10 + (digits[i] - '0');
        }
        // Groups from "256" to "999" are digits but no byte; decodeDigits would wrap them, turning
        // "300" into 44.
        if (value > 255) return false;
    }
    return true;
}

bool isDefaultMac(std::string_view mac) {
    return mac == kFirstDefaultMac || mac == kSecondDefaultMac;
}

// Has to run after unmasking. In masked data a zero byte is an ordinary value that appears
// wherever the clear byte equals the key stream byte, so cutting there would shorten the password.
std::string upToZero(std::string text) {
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

}  // namespace

std::string maskPassword(const PasswordMaskTable& table, std::string_view key, std::string_view data) {
    const std::size_t length = std::min(data.size(), table.size());
    std::string out(length, '\0');
    for (std::size_t j = 0; j < length; ++j) {
        std::uint8_t k = table[j];
        // With a table byte 0x10, a key byte 0x41 and a data byte 0x62, k becomes 0x51 and the
        // output 0x33; running 0x33 through again gives 0x62. Reading and writing can therefore
        // share this function.
        if (j < key.size()) k ^= static_cast<std::uint8_t>(key[j]);
        out[j] = static_cast<char>(static_cast<std::uint8_t>(data[j]) ^ k);
    }
    return out;
}

std::string encodeDigits(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Room for three digits and the terminator. The cast to an unsigned byte keeps the value
        // within 0 to 255 even where char is signed; byte 7 becomes "007", and the fixed width is
        // what lets the decoder split groups without separators.
        char group[4];
        std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        out.append(group, 3);
    }
    return out;
}

std::string decodeDigits(std::string_view digits) {
    std::string out;
    for (std::size_t at = 0; at + 3 <= digits.size() && out.size() < kMaxPasswordLength; at += 3) {
        // Does not check that the characters are digits; readLoginFile runs decodable first and
        // passes on only text that fits.
        const int value = 100 * (digits[at] - '0') + 10 * (digits[at + 1] - '0') + (digits[at + 2] - '0');
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value & 0xFF)));
    }
    return out;
}

std::string encodeStoredPassword(const PasswordMaskTable& table, std::string_view utilityPassword,
                                 std::string_view password) {
    return encodeDigits(maskPassword(table, utilityPassword, password));
}

std::string decodeStoredPassword(const PasswordMaskTable& table, std::string_view utilityPassword,
                                 std::string_view digits) {
    return upToZero(maskPassword(table, utilityPassword, decodeDigits(digits)));
}

std::filesystem::path keyFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / kKeyFileName;
}

std::filesystem::path loginFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / kLoginFileName;
}

// Tells a short file from a failed read: reaching the end early returns the bytes so far, while a
// read error returns nothing, even if some bytes had already arrived.
std::optional<std::string> readKeyFileBytes(const std::filesystem::path& dataFolder) {
    const UniqueFd file(::open(keyFilePath(dataFolder).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    const int fd = file.get();
    std::string bytes(kMaxPasswordLength, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal interrupted the call before any data came; trying again avoids reporting a good
        // file as unreadable.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (!ok) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

KeyFileStatus inspectKeyFile(const std::filesystem::path& dataFolder) {
    KeyFileStatus status;
    std::error_code ec;
    // Looks at the directory entry without following a link, so a link whose target is gone is not
    // taken for Missing but goes on to the read below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(keyFilePath(dataFolder), ec))) return status;
    std::string bytes;
    if (!readFileWhole(keyFilePath(dataFolder), bytes, &status.error)) {
        status.state = KeyFileState::Unreadable;
        return status;
    }
    status.size = bytes.size();
    // Three bytes are TooShort, four are Present. Only the length is judged; whether the content
    // is the right password is not known here.
    status.state = bytes.size() < kMinKeyFileSize ? KeyFileState::TooShort : KeyFileState::Present;
    return status;
}

std::string keyFileProblemText(const std::filesystem::path& dataFolder, const KeyFileStatus& status) {
    const std::string file = keyFilePath(dataFolder).string();
    switch (status.state) {
        case KeyFileState::TooShort:
            return file + ": the utility password file is damaged: it holds " + std::to_string(status.size) +
                   " bytes, a password has at least " + std::to_string(kMinKeyFileSize);
        case KeyFileState::Unreadable:
            return file + ": the utility password file cannot be read: " + status.error;
        case KeyFileState::Missing:
        case KeyFileState::Present:
            break;
    }
    return {};
}

// Looks only for the login list and does not check key.dat itself. Call it once the key file is
// known to be unusable, or the text would announce a loss that need not happen.
std::optional<std::string> orphanedLoginListText(const std::filesystem::path& dataFolder) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(loginFilePath(dataFolder), ec)))
        return std::nullopt;
    return "The device login list " + loginFilePath(dataFolder).string() +
           " cannot be read without the old utility password and will be deleted.";
}

// Folds a missing, unreadable or short file into one false; inspectKeyFile is the one that tells
// them apart.
bool keyFilePresent(const std::filesystem::path& dataFolder) {
    const auto bytes = readKeyFileBytes(dataFolder);
    return bytes && bytes->size() >= kMinKeyFileSize;
}

// The password length is not checked here. Masking keeps the length, so a password under four
// bytes would give a file that inspectKeyFile calls TooShort, and anything past 32 bytes is cut.
bool writeKeyFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                  std::string_view password) {
    ensureFolder(dataFolder);
    return replaceFileWhole(keyFilePath(dataFolder), maskPassword(table, {}, password));
}

LoginFileRead readLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                            std::string_view utilityPassword) {
    LoginFileRead read;
    const auto path = loginFilePath(dataFolder);
    std::error_code ec;
    read.exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (!read.exists) return read;
    if (std::string text; !readFileWhole(path, text, &read.openError)) return read;
    IniFile ini;
    if (!ini.load(path)) {
        read.openError = "read error";
        return read;
    }
    read.unreadable = ini.strayLines();
    if (ini.get(kOptionsSection, kDefaultLogin))
        read.defaultLogin = ini.getInt(kOptionsSection, kDefaultLogin) == 1L;

    std::size_t n = 1;
    for (;; ++n) {
        const std::string section = entrySection(n);
        if (!ini.hasSection(section)) break;
        const auto mac = ini.get(section, kMac);
        if (!mac) {
            ++read.unreadable;  // the walk ends here; the section itself is lost
            ++n;
            break;
        }
        const auto digits = ini.get(section, kPassword);
        const auto user = ini.get(section, kUserName);
        const bool deviceEntryIncomplete =
            !isDefaultMac(*mac) && (!user || user->empty() || !digits || digits->empty());
        if (!digits || !user || !decodable(*digits) || mac->empty() || deviceEntryIncomplete) {
            ++read.unreadable;
            continue;
        }
        std::string password = decodeStoredPassword(table, utilityPassword, *digits);
        // Digits that decode to nothing (a zero first byte under this key) are no password: kept,
        // the entry would be written back without one and be unreadable from then on.
        if (!isDefaultMac(*mac) && password.empty()) {
            ++read.unreadable;
            continue;
        }
        read.entries.push_back(
            {ini.getString(section, kIp, ""), *user, canonicalMac(*mac), std::move(password)});
    }
    // Sections the walk never reached: after a gap, or not entries at all.
    for (const std::string& name : ini.sections()) {
        std::size_t number = 0;
        const bool entry = isEntrySection(name, number);
        if (entry && number == 0 && name.size() == kOptionsSection.size()) continue;
        if (entry && number >= 1 && number < n && canonicalMac(name) == entrySection(number)) continue;
        ++read.unreadable;
    }
    return read;
}

std::string loginFileDamageText(const std::filesystem::path& dataFolder, const LoginFileRead& read) {
    const std::string file = loginFilePath(dataFolder).string();
    if (!read.openError.empty()) return file + ": the login list cannot be read: " + read.openError;
    if (read.unreadable == 0) return {};
    return file + ": the login list is damaged: " + std::to_string(read.unreadable) +
           (read.unreadable == 1 ? " entry" : " entries") + " could not be read";
}

std::filesystem::path loginBackupPath(const std::filesystem::path& dataFolder) {
    return dataFolder / (std::string(kLoginFileName) + ".bak");
}

std::string loginBackupText(const std::filesystem::path& backup) {
    return "The previous login list is kept as " + backup.string() + ".";
}

// Builds the whole list in memory, then checks the list on disk, and saves last. That check
// unmasks with an empty key because only cleanliness matters, and this does not depend on the
// password. Any early return leaves saved false.
LoginFileWrite writeLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                              std::string_view utilityPassword, std::optional<bool> defaultLogin,
                              const std::vector<LoginFileEntry>& entries) {
    LoginFileWrite result;
    IniFile ini;
    bool ok = true;
    if (defaultLogin) ok = ini.set(kOptionsSection, kDefaultLogin, *defaultLogin ? "1" : "0");
    std::size_t number = 0;
    for (const LoginFileEntry& entry : entries) {
        // Numbers run from 1 without a gap, as readLoginFile stops at the first missing one. Gaps
        // in an older list disappear with the rewrite.
        const std::string section = entrySection(++number);
        ok = ok && ini.set(section, kIp, entry.ip) && ini.set(section, kUserName, entry.userName) &&
             ini.set(section, kMac, canonicalMac(entry.mac)) &&
             ini.set(section, kPassword, encodeStoredPassword(table, utilityPassword, entry.password));
    }
    // Nothing on disk has been touched up to this point.
    if (!ok) return result;
    ensureFolder(dataFolder);
    // What could not be read would be gone with the rewrite: keep the file as it was first.
    if (const LoginFileRead current = readLoginFile(dataFolder, table, {});
        current.exists && !current.clean()) {
        // Copies the raw bytes, not the parsed entries, so damaged parts survive too. An earlier
        // backup is replaced. If reading or copying fails, the function returns before the login
        // list is changed.
        std::string bytes;
        std::string error;
        if (!readFileWhole(loginFilePath(dataFolder), bytes, &error)) return result;
        if (!replaceFileWhole(loginBackupPath(dataFolder), bytes)) return result;
        result.backup = loginBackupPath(dataFolder);
    }
    result.saved = ini.save(loginFilePath(dataFolder));
    return result;
}

LoginFileRead loadLoginTable(LoginTable& table, const Settings& settings,
                             const std::filesystem::path& dataFolder, std::string_view utilityPassword) {
    LoginFileRead read = readLoginFile(dataFolder, settings.passwordMaskTable, utilityPassword);
    for (const LoginFileEntry& entry : read.entries) {
        const std::string& mac = entry.mac;
        const std::string& password = entry.password;
        const std::string& user = entry.userName;
        // Default logins are stored here as well, under "*" and "**" and with empty fields as they
        // were read; only the default slots set below get the values from the settings.
        table.setCustomEntry(mac, {user, password});
        if (mac == kFirstDefaultMac) {
            table.setFirstDefault({user.empty() ? settings.firstDefaultUser : user,
                                   password.empty() ? settings.firstDefaultPassword : password});
        } else if (mac == kSecondDefaultMac) {
            table.setSecondDefault({user.empty() ? settings.secondDefaultUser : user,
                                    password.empty() ? settings.secondDefaultPassword : password});
        }
    }
    return read;
}

// Needs neither the mask table nor the utility password, since the switch is stored in clear. A
// list that cannot be loaded, or one without the switch, counts as off.
bool isDefaultLoginEnabled(const std::filesystem::path& dataFolder) {
    IniFile ini;
    if (!ini.load(loginFilePath(dataFolder))) return false;
    return ini.getInt(kOptionsSection, kDefaultLogin) == 1L;
}

// The old password must be the one the list was written under. Unmasking with another gives
// different text but no error, so the clean check would still pass and the wrong text would be
// masked under the new password.
bool rekeyLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                    std::string_view oldPassword, std::string_view newPassword) {
    const LoginFileRead read = readLoginFile(dataFolder, table, oldPassword);
    if (!read.exists) return true;
    // Entries it could not read would be lost for good: their passwords stay under the old key.
    if (!read.clean()) return false;
    // The switch is kept: dropping it would quietly turn the sweep off with every password change.
    return writeLoginFile(dataFolder, table, newPassword, read.defaultLogin, read.entries).saved;
}

}  // namespace nimbrel
