#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/FileReplace.h"

namespace nimbrel {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

bool holdsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

bool readWhole(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool IniFile::load(const std::filesystem::path& path) {
    clear();
    std::string text;
    if (!readWhole(path, text)) return false;
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);

    Section* current = nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (holdsControlCharacter(line)) {
            ++strayLines_;
            continue;
        }

        if (line.front() == '[') {
            const auto close = line.find(']');
            current = close == line.npos ? nullptr : &sectionFor(trim(line.substr(1, close - 1)));
            if (close == line.npos) ++strayLines_;
            continue;
        }
        const auto equals = line.find('=');
        const auto key = equals == line.npos ? std::string_view() : trim(line.substr(0, equals));
        if (current == nullptr || key.empty()) {  // outside a section, or not an entry
            ++strayLines_;
            continue;
        }
        const bool known =
            std::any_of(current->entries.begin(), current->entries.end(),
                        [&](const auto& entry) { return equalsIgnoringCase(entry.first, key); });
        if (!known) current->entries.emplace_back(key, trim(line.substr(equals + 1)));
    }
    return true;
}

bool IniFile::save(const std::filesystem::path& path, std::filesystem::perms mode) const {
    return replaceFileWhole(path, serialize(), mode);
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const Section* found = findSection(section);
    if (found == nullptr) return std::nullopt;
    for (const auto& [name, value] : found->entries) {
        if (equalsIgnoringCase(name, key)) return value;
    }
    return std::nullopt;
}

std::string IniFile::getString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
    auto value = get(section, key);
    return value ? std::move(*value) : std::string(fallback);
}

std::optional<long> IniFile::getInt(std::string_view section, std::string_view key) const {
    const auto value = get(section, key);
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    const bool plus = digits.starts_with('+');  // from_chars takes '-' but not '+'
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    long result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return result;
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    value = trim(value);
    if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value)) return false;
    if (section.find(']') != section.npos) return false;
    if (key.empty() || key.find('=') != key.npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#') {
        return false;
    }
    Section& target = sectionFor(section);
    for (auto& entry : target.entries) {
        if (equalsIgnoringCase(entry.first, key)) {
            entry.second = value;
            return true;
        }
    }
    target.entries.emplace_back(key, value);
    return true;
}

bool IniFile::hasSection(std::string_view section) const {
    return findSection(section) != nullptr;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& section : sections_) names.push_back(section.name);
    return names;
}

void IniFile::eraseSection(std::string_view section) {
    std::erase_if(sections_, [&](const Section& s) { return equalsIgnoringCase(s.name, section); });
}

void IniFile::clear() {
    sections_.clear();
    strayLines_ = 0;
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    const auto found = std::find_if(sections_.begin(), sections_.end(),
                                    [&](const Section& s) { return equalsIgnoringCase(s.name, name); });
    return found == sections_.end() ? nullptr : &*found;
}

IniFile::Section& IniFile::sectionFor(std::string_view name) {
    const auto found = std::find_if(sections_.begin(), sections_.end(),
                                    [&](const Section& s) { return equalsIgnoringCase(s.name, name); });
    if (found != sections_.end()) return *found;
    sections_.push_back(Section{std::string(name), {}});
    return sections_.back();
}

std::string IniFile::serialize() const {
    std::string text;
    for (const auto& section : sections_) {
        if (!text.empty()) text += '\n';
        text += '[' + section.name + "]\n";
        for (const auto& [key, value] : section.entries) text += key + '=' + value + '\n';
    }
    return text;
}

}  // namespace nimbrel
