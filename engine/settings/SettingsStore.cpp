#include "engine/settings/SettingsStore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "engine/settings/OptionsRules.h"
#include "platform/IniFile.h"

namespace nimbrel {

namespace {

constexpr std::string_view kOptions = "ZrnSearch";
constexpr std::string_view kLogins = "Logins";
constexpr std::string_view kKeys = "Keys";
constexpr std::string_view kWeb = "Web";

// A variable that is set but empty counts as unset. With HOME=/home/user and no XDG_CONFIG_HOME
// the result is /home/user/.config/nimbrel; with neither, a folder under the system's temporary
// directory is used.
std::filesystem::path userConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "nimbrel";
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config" / "nimbrel";
    }
    return std::filesystem::temp_directory_path() / "nimbrel";
}

// Two digits make one byte, high half first: "7f" gives 7 * 16 + 15 = 127. An odd length or any
// other character, spaces included, refuses the whole text. An empty text gives an empty list
// rather than nothing, so the caller has to check the length.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// An absent key is no problem and leaves the field alone; only a key that is present and unusable
// is reported.
void readInt(const IniFile& ini, std::string_view key, int& field, std::vector<std::string>& problems) {
    if (!ini.get(kOptions, key)) return;
    const auto value = ini.getInt(kOptions, key);
    // The limits are tested before the cast below, which would otherwise change a number that does
    // not fit in an int.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        problems.push_back(std::string(key) + ": not an integer");
        return;
    }
    field = static_cast<int>(*value);
}

// Works on a copy, so the field changes only after both checks pass. If the machine-wide file says
// cnt = 8 and the user's file says cnt = 0, the 8 stays and the 0 is reported as out of range.
void readOption(const IniFile& ini, OptionField option, int& field, std::vector<std::string>& problems) {
    const OptionRange range = optionRange(option);
    int value = field;
    const std::size_t before = problems.size();
    readInt(ini, range.key, value, problems);
    // readInt returns nothing, so a longer problem list is the sign that it failed. Going on would
    // test the old value as if it had been read.
    if (problems.size() != before) return;
    if (value < range.min || value > range.max) {
        problems.push_back(std::string(range.key) + ": " + std::to_string(value) + " is out of range (" +
                           allowedRangeText(option) + ")");
        return;
    }
    field = value;
}

/// A positive number up to `max`; anything else is reported and the default kept.
template <typename Field>
void readLimit(const IniFile& ini, std::string_view key, Field& field, long max,
               std::vector<std::string>& problems) {
    if (!ini.get(kWeb, key)) return;
    const auto value = ini.getInt(kWeb, key);
    if (!value || *value < 1 || *value > max) {
        problems.push_back(std::string(key) + ": expected a number from 1 to " + std::to_string(max));
        return;
    }
    field = static_cast<Field>(*value);
}

// Takes any text that is present, without a check and without a problem line.
void readText(const IniFile& ini, std::string_view section, std::string_view key, std::string& field) {
    if (auto value = ini.get(section, key)) field = *value;
}

// Keys are written as 64 hexadecimal digits: a 32-byte value may hold any byte.
template <std::size_t N>
void readKey(const IniFile& ini, std::string_view key, std::array<std::uint8_t, N>& field,
             std::vector<std::string>& problems) {
    const auto value = ini.get(kKeys, key);
    if (!value) return;
    const auto bytes = parseHex(*value);
    // The length must match exactly, because the copy below writes every parsed byte into an array
    // of N.
    if (!bytes || bytes->size() != N) {
        problems.push_back(std::string(key) + ": expected " + std::to_string(2 * N) + " hexadecimal digits");
        return;
    }
    std::copy(bytes->begin(), bytes->end(), field.begin());
}

}  // namespace

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file) {
    if (file) {
        readOrder_ = {*file};
        writable_ = *file;
        given_ = true;
    } else {
        writable_ = userConfigFolder() / "nimbrel.conf";
        readOrder_ = {"/etc/nimbrel/nimbrel.conf", writable_};
    }
}

std::vector<std::string> SettingsStore::loadSettings(Settings& settings) const {
    std::vector<std::string> problems;
    settings.protocolTimeout = 200;
    for (const auto& path : readOrder_) {
        IniFile ini;
        if (!ini.load(path)) continue;
        std::vector<std::string> local;
        readOption(ini, OptionField::RetryCount, settings.retryCount, local);
        readOption(ini, OptionField::RetryInterval, settings.retryInterval, local);
        readOption(ini, OptionField::ConnectTimeout, settings.connectTimeout, local);
        readOption(ini, OptionField::UpgradeTimeout, settings.upgradeTimeout, local);
        readOption(ini, OptionField::ProtocolTimeout, settings.protocolTimeout, local);
        readOption(ini, OptionField::MulticastRetryCount, settings.multicastRetryCount, local);
        readInt(ini, "max_devices", settings.maxDevices, local);
        int searchStart = settings.searchOnStart ? 1 : 0;
        readInt(ini, "search_start", searchStart, local);
        settings.searchOnStart = searchStart != 0;

        readText(ini, kLogins, "firstDefaultUser", settings.firstDefaultUser);
        readText(ini, kLogins, "firstDefaultPassword", settings.firstDefaultPassword);
        readText(ini, kLogins, "secondDefaultUser", settings.secondDefaultUser);
        readText(ini, kLogins, "secondDefaultPassword", settings.secondDefaultPassword);
        readText(ini, kWeb, "defaultDevicePassword", settings.defaultDevicePassword);
        readText(ini, kWeb, "agentName", settings.webAgentName);
        constexpr long kMaxSize = long{1} << 40;
        readLimit(ini, "maxConfigSize", settings.maxConfigSize, kMaxSize, local);
        readLimit(ini, "maxInfoSize", settings.maxInfoSize, kMaxSize, local);
        readLimit(ini, "maxDiagResultSize", settings.maxDiagResultSize, kMaxSize, local);
        readLimit(ini, "maxDiagResults", settings.maxDiagResults, 1'000'000, local);
        readLimit(ini, "requestTimeout", settings.requestTimeout, 86'400, local);
        readKey(ini, "keySeed", settings.keySeed, local);
        readKey(ini, "passwordMaskTable", settings.passwordMaskTable, local);
        for (auto& p : local) problems.push_back(path.string() + ": " + p);
    }
    return problems;
}

bool SettingsStore::storeSearchOptions(const Settings& settings) const {
    IniFile ini;
    std::error_code ec;
    // The present content is loaded first so that its other entries are saved again with the new
    // ones. If the file exists but cannot be loaded, giving up here keeps it from being replaced
    // by one holding only these options.
    if (std::filesystem::exists(writable_, ec) && !ini.load(writable_)) return false;
    ini.set(kOptions, "cnt", std::to_string(settings.retryCount));
    ini.set(kOptions, "rty", std::to_string(settings.retryInterval));
    ini.set(kOptions, "con_t", std::to_string(settings.connectTimeout));
    ini.set(kOptions, "upg_t", std::to_string(settings.upgradeTimeout));
    ini.set(kOptions, "search_start", settings.searchOnStart ? "1" : "0");
    ini.set(kOptions, "protocol_t", std::to_string(settings.protocolTimeout));
    ini.set(kOptions, "mcast_rty", std::to_string(settings.multicastRetryCount));
    // The error code is not looked at; the outcome is that of the save. For a bare file name the
    // parent path is empty and there is no folder to create.
    std::filesystem::create_directories(writable_.parent_path(), ec);
    return ini.save(writable_);
}

// Without a named file there is nothing to check, as the default files may be absent. Something
// that exists but is no regular file, such as a folder, gets a message of its own.
std::optional<std::string> SettingsStore::checkGivenFile() const {
    if (!given_) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_regular_file(writable_, ec)) return std::nullopt;
    if (std::filesystem::exists(writable_, ec))
        return writable_.string() + ": the settings file is not a file";
    return writable_.string() + ": the settings file does not exist";
}

namespace {
constexpr std::string_view kWindow = "Window";
}  // namespace

// Each file counts as a whole: a place is taken only if all four numbers are there, so the left
// edge of one file is never combined with the width of another. The last file with a usable place
// wins.
std::optional<WindowPlace> SettingsStore::readWindowPlace() const {
    std::optional<WindowPlace> place;
    for (const auto& path : readOrder_) {
        IniFile ini;
        if (!ini.load(path)) continue;
        WindowPlace read;
        bool complete = true;
        for (const auto& [key, value] : {std::pair<const char*, int*>{"left", &read.x},
                                         {"top", &read.y},
                                         {"width", &read.width},
                                         {"height", &read.height}}) {
            const auto text = ini.get(kWindow, key);
            const char* end = text ? text->data() + text->size() : nullptr;
            // The number must reach the end of the text, so "12px" is refused. An empty text needs
            // its own test, because from_chars then stops where it began, which is also the end.
            if (!text || std::from_chars(text->data(), end, *value).ptr != end || text->empty())
                complete = false;
        }
        // A size too small to use is a damaged entry, not a wish.
        if (complete && read.width >= 200 && read.height >= 150) place = read;
    }
    return place;
}

bool SettingsStore::storeWindowPlace(const WindowPlace& place) const {
    IniFile ini;
    std::error_code ec;
    if (std::filesystem::exists(writable_, ec) && !ini.load(writable_)) return false;
    ini.set(kWindow, "left", std::to_string(place.x));
    ini.set(kWindow, "top", std::to_string(place.y));
    ini.set(kWindow, "width", std::to_string(place.width));
    ini.set(kWindow, "height", std::to_string(place.height));
    std::filesystem::create_directories(writable_.parent_path(), ec);
    return ini.save(writable_);
}

std::optional<std::filesystem::path> SettingsStore::readLastFolder() const {
    std::optional<std::filesystem::path> folder;
    for (const auto& path : readOrder_) {
        IniFile ini;
        if (!ini.load(path)) continue;
        if (const auto text = ini.get(kWindow, "lastFolder"); text && !text->empty()) folder = *text;
    }
    return folder;
}

bool SettingsStore::storeLastFolder(const std::filesystem::path& folder) const {
    const std::string text = folder.string();
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    IniFile ini;
    std::error_code ec;
    if (std::filesystem::exists(writable_, ec) && !ini.load(writable_)) return false;
    if (!ini.set(kWindow, "lastFolder", text)) return false;
    std::filesystem::create_directories(writable_.parent_path(), ec);
    return ini.save(writable_);
}

// Runs a full load into a local object, so no other setting reaches the caller, and the problems
// found are dropped.
bool SettingsStore::readSearchOnStart() const {
    Settings settings;
    settings.searchOnStart = false;
    loadSettings(settings);
    return settings.searchOnStart;
}

}  // namespace nimbrel
