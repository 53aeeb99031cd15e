/*
 * Keeps device logins and the utility password in two files under the data folder, with the
 * passwords masked by XOR. The table alone masks the key file, while the table and the utility
 * password together mask the login file's passwords, which are then written as decimal digits.
 * Entries must therefore be read with the utility password they were written with, and
 * rekeyLoginFile rewrites them when it changes. Their sections are numbered from ITEM1 without
 * gaps, because readers stop at the first section that has no hardware address.
 */
#include "engine/CredentialFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/LoginTable.h"
#include "platform/FileReplace.h"
#include "platform/IniFile.h"

namespace nimbrel {

namespace login_file {
std::string entrySection(std::size_t number) {
    return "ITEM" + std::to_string(number);
}
}  // namespace login_file

namespace {

using namespace login_file;

// An error is dropped here; callers return the result of the write that follows, where a folder
// that could not be made shows up.
void ensureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

std::string upToZero(std::string text) {
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

}  // namespace

// XOR undoes itself, so the same call masks and unmasks while table and key stay equal. Bytes past
// the end of the key are masked by the table alone, and data longer than the table is cut to the
// table's size.
std::string maskPassword(const PasswordMaskTable& table, std::string_view key, std::string_view data) {
    const std::size_t length = std::min(data.size(), table.size());
    std::string out(length, '\0');
    for (std::size_t j = 0; j < length; ++j) {
        std::uint8_t k = table[j];
        if (j < key.size()) k ^= static_cast<std::uint8_t>(key[j]);
        out[j] = static_cast<char>(static_cast<std::uint8_t>(data[j]) ^ k);
    }
    return out;
}

std::string encodeDigits(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        char group[4];
        // The cast to an unsigned byte keeps values from 128 up positive, so each byte gives
        // exactly three digits: 'A' (65) becomes "065".
        std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        out.append(group, 3);
    }
    return out;
}

std::string decodeDigits(std::string_view digits) {
    std::string out;
    // A tail of one or two characters is ignored, so the "-1" that loadLoginTable passes for a
    // missing password decodes to an empty string.
    for (std::size_t at = 0; at + 3 <= digits.size() && out.size() < kMaxPasswordLength; at += 3) {
        // Only the low eight bits are kept: "065" gives 65, and "300" gives 44.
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

// No value means that the file could not be opened or read. A short file gives the bytes it has,
// and bytes past kMaxPasswordLength are left unread.
std::optional<std::string> readKeyFileBytes(const std::filesystem::path& dataFolder) {
    const int fd = ::open(keyFilePath(dataFolder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes(kMaxPasswordLength, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A read interrupted by a signal is tried again; a result of 0 is the end of the file and
        // leaves ok true.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

bool keyFilePresent(const std::filesystem::path& dataFolder) {
    const auto bytes = readKeyFileBytes(dataFolder);
    return bytes && bytes->size() >= kMinKeyFileSize;
}

bool writeKeyFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                  std::string_view password) {
    ensureFolder(dataFolder);
    return replaceFileWhole(keyFilePath(dataFolder), maskPassword(table, {}, password));
}

bool writeLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                    std::string_view utilityPassword, std::optional<bool> defaultLogin,
                    const std::vector<LoginFileEntry>& entries) {
    IniFile ini;
    bool ok = true;
    // Without a value the switch is left out of the file altogether, which isDefaultLoginEnabled
    // does not take as on.
    if (defaultLogin) ok = ini.set(kOptionsSection, kDefaultLogin, *defaultLogin ? "1" : "0");
    std::size_t number = 0;
    for (const LoginFileEntry& entry : entries) {
        const std::string section = entrySection(++number);
        ok = ok && ini.set(section, kIp, entry.ip) && ini.set(section, kUserName, entry.userName) &&
             ini.set(section, kMac, entry.mac) &&
             ini.set(section, kPassword, encodeStoredPassword(table, utilityPassword, entry.password));
    }
    // One refused value gives up the whole write before the disk is touched, so the previous login
    // file stays.
    if (!ok) return false;
    ensureFolder(dataFolder);
    return ini.save(loginFilePath(dataFolder));
}

void loadLoginTable(LoginTable& table, const Settings& settings, const std::filesystem::path& dataFolder,
                    std::string_view utilityPassword) {
    IniFile ini;
    // The result is not needed: with nothing loaded, ITEM1 has no address and the loop ends on its
    // first pass.
    ini.load(loginFilePath(dataFolder));
    for (std::size_t n = 1;; ++n) {
        const std::string section = entrySection(n);
        const std::string mac = ini.getString(section, kMac, "-1");
        if (mac == "-1") break;
        const std::string password = decodeStoredPassword(settings.passwordMaskTable, utilityPassword,
                                                          ini.getString(section, kPassword, "-1"));
        const std::string user = ini.getString(section, kUserName, "");
        table.setCustomEntry(mac, {user, password});
        if (mac == kFirstDefaultMac) {
            // Each empty field falls back on its own: an empty user with a stored password gives
            // the user from the settings and the stored password. The custom entry set above keeps
            // both fields as stored.
            table.setFirstDefault({user.empty() ? settings.firstDefaultUser : user,
                                   password.empty() ? settings.firstDefaultPassword : password});
        } else if (mac == kSecondDefaultMac) {
            table.setSecondDefault({user.empty() ? settings.secondDefaultUser : user,
                                    password.empty() ? settings.secondDefaultPassword : password});
        }
    }
}

bool isDefaultLoginEnabled(const std::filesystem::path& dataFolder) {
    IniFile ini;
    if (!ini.load(loginFilePath(dataFolder))) return false;
    return ini.getInt(kOptionsSection, kDefaultLogin) == 1L;
}

bool rekeyLoginFile(const std::filesystem::path& dataFolder, const PasswordMaskTable& table,
                    std::string_view oldPassword, std::string_view newPassword) {
    IniFile ini;
    // A login file that does not load counts as success, and none is created.
    if (!ini.load(loginFilePath(dataFolder))) return true;
    std::vector<LoginFileEntry> entries;
    for (std::size_t n = 1;; ++n) {
        const std::string section = entrySection(n);
        LoginFileEntry entry;
        // The same end as loadLoginTable's, so that no entry the login list reads is lost here.
        auto mac = ini.get(section, kMac);
        if (!mac) break;
        entry.mac = std::move(*mac);
        entry.ip = ini.getString(section, kIp, "");
        entry.userName = ini.getString(section, kUserName, "");
        // Every password is decoded with the old key before anything is written, since the write
        // below replaces the file they come from.
        entry.password = decodeStoredPassword(table, oldPassword, ini.getString(section, kPassword, ""));
        entries.push_back(std::move(entry));
    }
    // The switch is kept: dropping it would quietly turn the sweep off with every password change.
    std::optional<bool> defaultLogin;
    if (ini.get(kOptionsSection, kDefaultLogin))
        defaultLogin = ini.getInt(kOptionsSection, kDefaultLogin) == 1L;
    return writeLoginFile(dataFolder, table, newPassword, defaultLogin, entries);
}

}  // namespace nimbrel
