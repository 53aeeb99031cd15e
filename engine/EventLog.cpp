#include "engine/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/UniqueFd.h"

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
    std::snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d ",
                  kMonths[static_cast<std::size_t>(tm.tm_mon) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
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
    MutexLock guard(mutex_);
    folder_ = folder;
    return std::nullopt;
}

std::filesystem::path EventLog::folder() const {
    MutexLock guard(mutex_);
    return folder_;
}

bool EventLog::writeLogRecord(std::string_view record, std::time_t when) {
    const std::filesystem::path logFolder = folder();
    if (logFolder.empty()) return false;
    const std::tm tm = localTime(when);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // One append of the whole line, outside the lock: the system keeps concurrent appends of
    // different threads whole, so no writer waits on another's disk.
    std::string line;
    line.reserve(record.size() + 1);
    line.append(record).push_back('\n');
    const UniqueFd out(::open((logFolder / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!out) return false;
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(out.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool EventLog::writeLogRecord(std::string_view record) {
    return writeLogRecord(record, std::time(nullptr));
}

}  // namespace nimbrel
