#pragma once
// The record of every firmware upgrade: upgrades.jsonl in the data folder, one JSON object per
// device and attempt run, appended whole. A line a crash cut short is passed over on reading and
// never glued to the next record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class EventLog;

struct UpgradeRecord {
    std::string time;  // UTC, ISO 8601
    std::string mac;
    std::string ip;
    std::string model;
    std::string versionBefore;
    std::optional<std::string> versionAfter;  // when verified
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::string fileMd5;
    int attempts = 0;
    int state = 0;
    std::string stateText;

    /// The record as one line of JSON, without the newline.
    std::string toJsonLine() const;
};

class UpgradeHistory {
  public:
    explicit UpgradeHistory(const std::filesystem::path& dataFolder);

    const std::filesystem::path& path() const { return path_; }
    /// Appends one line per record; false with `problem` when the file cannot be written.
    bool append(const std::vector<UpgradeRecord>& records, std::string& problem) const;
    /// Newest first; `device` (an address or a MAC, any case) keeps only that device's records.
    std::vector<UpgradeRecord> read(const std::optional<std::string>& device = std::nullopt) const;

    /// Now, as records give the time.
    static std::string now();

  private:
    std::filesystem::path path_;
};

/// One audit line per device of a finished upgrade, from the lines its history keeps: the file
/// (name, size, MD5), the attempts and the versions as detail, the final state as outcome.
void recordUpgradeAudit(EventLog& log, const std::vector<UpgradeRecord>& records);

}  // namespace nimbrel
