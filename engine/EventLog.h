#pragma once
// One-line event records in a syslog-like form, appended to one file per day in the log folder.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

inline constexpr std::string_view kLogFolderName = "LOGFILES";
inline constexpr std::string_view kLogFolderError = "Cannot create LogFile Folder.";

/// "<code>" + "Mon dd HH:MM:SS " (local time, English month names) + "INFO:" + message.
std::string composeLogRecord(std::string_view code, std::string_view message, std::time_t when);
std::string composeLogRecord(std::string_view code, std::string_view message);

class EventLog {
  public:
    /// Makes sure <dataFolder>/LOGFILES/ exists (one level is created) and remembers it.
    /// Returns the error text when the folder cannot be made.
    std::optional<std::string> loadLogFileFolder(const std::filesystem::path& dataFolder);

    /// Empty until the folder has been loaded.
    std::filesystem::path folder() const;

    /// Appends the record as one line to the file of the record's day (YYYY-MM-DD.log). False when
    /// no folder is loaded or the file cannot be written; callers carry on either way.
    bool writeLogRecord(std::string_view record, std::time_t when);
    bool writeLogRecord(std::string_view record);

  private:
    mutable Mutex mutex_;
    std::filesystem::path folder_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
