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
// A stray CR at the edge of a name or value read from a file could not be saved back (the reader
// takes a line's last CR for the line break), so reading drops those too.
constexpr std::string_view kReadBlanks = " \t\r";

std::string_view trim(std::string_view text, std::string_view blanks = kBlanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ASCII only, so that a name's index key never depends on the locale.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A CR inside a value is text the file can hold (only one at a line's end is its line break).
bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F;
    });
}

// The length 3 is given because a string_view built from the bare literal would end at its NUL.
bool holdsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

}  // namespace

bool IniFile::load(const std::filesystem::path& path) {
    // Cleared before reading, so a failed load leaves an empty object and not the earlier content.
    clear();
    std::string text;
    if (!readFileWhole(path, text)) return false;
    parse(text);
    return true;
}

void IniFile::parse(std::string_view text) {
    clear();
    // A UTF-8 byte order mark would otherwise hide the '[' of a header on the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    Section* current = nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
        line = trim(line, kReadBlanks);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (holdsControlCharacter(line)) {
            ++strayLines_;
            continue;
        }

        if (line.front() == '[') {
            const auto close = line.find(']');
            // "[ Main ] x" opens section "Main"; text after the bracket is ignored. Without a
            // closing bracket no section is current, so the entries below count as stray until the
            // next good header, and don't slip into the section before.
            current =
                close == line.npos ? nullptr : &sectionFor(trim(line.substr(1, close - 1), kReadBlanks));
            if (close == line.npos) ++strayLines_;
            continue;
        }
        const auto equals = line.find('=');
        const auto key = equals == line.npos ? std::string_view() : trim(line.substr(0, equals), kReadBlanks);
        if (current == nullptr || key.empty()) {  // outside a section, or not an entry
            ++strayLines_;
            continue;
        }
        // The first of several equal keys wins, because entryFor() leaves an existing value alone:
        // "A=1" followed by "a=2" in one section keeps 1. The split is at the first '=', so
        // "k=a=b" gives the value "a=b".
        entryFor(*current, key, trim(line.substr(equals + 1), kReadBlanks));
    }
}

bool IniFile::save(const std::filesystem::path& path, std::filesystem::perms mode) const {
    return replaceFileWhole(path, serialize(), mode);
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const Section* found = findSection(section);
    if (found == nullptr) return std::nullopt;
    const auto entry = found->entryIndex.find(lowerCase(key));
    if (entry == found->entryIndex.end()) return std::nullopt;
    return found->entries[entry->second].second;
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
    // After a removed '+', from_chars would still accept a minus and read "+-5" as -5.
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    long result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    // The whole value must be a decimal number that fits a long: "12a" and an overflowing value
    // both give nullopt.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return result;
}

// Stores a value only if the parser would read the same names and value back after a save.
// Everything is checked before sectionFor() runs, so a refused call adds no empty section.
bool IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    value = trim(value);
    if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value)) return false;
    // The reader ends a section name at the first ']', so "a]b" would come back as "a".
    if (section.find(']') != section.npos) return false;
    // A key "a=b" with value "c" would be read back as key "a" with value "b=c". The leading
    // characters refused here would turn the entry into a header or a comment.
    if (key.empty() || key.find('=') != key.npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#') {
        return false;
    }
    // The assignment is for a key that already exists, whose old value entryFor() returns
    // unchanged.
    entryFor(sectionFor(section), key, value) = value;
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
    const auto found = sectionIndex_.find(lowerCase(section));
    if (found == sectionIndex_.end()) return;
    const std::size_t erased = found->second;
    sectionIndex_.erase(found);
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(erased));
    // Later sections have moved down one place in the vector. After erasing position 1 of three,
    // the index that said 2 must say 1.
    for (auto& [name, index] : sectionIndex_) {
        if (index > erased) --index;
    }
}

void IniFile::clear() {
    sections_.clear();
    strayLines_ = 0;
    sectionIndex_.clear();
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    const auto found = sectionIndex_.find(lowerCase(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

// The size before the append is the position a new section will get; for a known name try_emplace
// ignores it. The reference returned holds only until another section is added or erased, since
// the vector may move its elements.
IniFile::Section& IniFile::sectionFor(std::string_view name) {
    const auto [found, added] = sectionIndex_.try_emplace(lowerCase(name), sections_.size());
    if (added) sections_.push_back(Section{std::string(name), {}, {}});
    return sections_[found->second];
}

// Uses `value` only for a new key. An existing one keeps its value, and the caller decides whether
// to overwrite it through the reference.
std::string& IniFile::entryFor(Section& section, std::string_view key, std::string_view value) {
    const auto [found, added] = section.entryIndex.try_emplace(lowerCase(key), section.entries.size());
    if (added) section.entries.emplace_back(key, value);
    return section.entries[found->second].second;
}

std::string IniFile::serialize() const {
    std::string text;
    for (const auto& section : sections_) {
        // A blank line goes between sections, not before the first.
        if (!text.empty()) text += '\n';
        text += '[' + section.name + "]\n";
        for (const auto& [key, value] : section.entries) text += key + '=' + value + '\n';
    }
    return text;
}

}  // namespace nimbrel
