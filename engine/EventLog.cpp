#include "engine/EventLog.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace nimbrel {

namespace {

std::tm localTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}

}  // namespace

std::string composeLogRecord(std::string_view code, std::string_view message, std::time_t when) {
    // Month names are spelled out here rather than taken from the C locale, which a desktop
    // toolkit may switch to the user's language.
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm tm = localTime(when);
    char stamp[81];
    std::snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d ", kMonths[static_cast<std::size_t>(tm.tm_mon) % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string record;
    record.reserve(code.size() + message.size() + 32);
    record.append("<").append(code).append(">").append(stamp).append("INFO:").append(message);
    return record;
}

std::string composeLogRecord(std::string_view code, std::string_view message) {
    return composeLogRecord(code, message, std::time(nullptr));
}

std::optional<std::string> EventLog::loadLogFileFolder(const std::filesystem::path& dataFolder) {
    const auto folder = dataFolder / kLogFolderName;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // One level only: a missing data folder is a set-up fault the user should see.
        if (!std::filesystem::create_directory(folder, ec) || ec) return std::string(kLogFolderError);
    }
    std::lock_guard guard(mutex_);
    folder_ = folder;
    return std::nullopt;
}

std::filesystem::path EventLog::folder() const {
    std::lock_guard guard(mutex_);
    return folder_;
}

bool EventLog::writeLogRecord(std::string_view record, std::time_t when) {
    std::lock_guard guard(mutex_);
    if (folder_.empty()) return false;
    const std::tm tm = localTime(when);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::ofstream out(folder_ / name, std::ios::app | std::ios::binary);
    out << record << '\n';
    out.flush();
    return static_cast<bool>(out);
}

bool EventLog::writeLogRecord(std::string_view record) { return writeLogRecord(record, std::time(nullptr)); }

}  // namespace nimbrel
