#pragma once
// Who changed what on which device, and how it went: one line per change in the event log, so an
// incident can be traced back to a person, a device and a time. Nothing secret is written: no
// password, no configuration contents; callers pass what was asked in words.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class EventLog;

/// One change asked of one device.
struct AuditEntry {
    std::string mac;      // as the search lists it
    std::string ip;       // the address it was reached at
    std::string action;   // "reboot", "assign IP", ...
    std::string detail;   // what was asked beyond the action ("198.18.0.40/255.255.255.0"); may be empty
    std::string outcome;  // the job status text ("Success", "Login failed", ...)
};

struct AuditRecord {
    std::time_t when = 0;
    std::string user;
    AuditEntry entry;
};

/// The event log's code of audit lines; other lines of the log are left alone by the reader.
inline constexpr std::string_view kAuditCode = "AUDIT";

/// The local account running the program; under sudo, the account that invoked it as well.
std::string localUserName();

/// Appends the entry with the time and the local user. False when the log cannot be written.
bool recordAudit(EventLog& log, const AuditEntry& entry, std::time_t when = std::time(nullptr));

struct AuditFilter {
    std::optional<std::time_t> since;
    std::string device;  // a MAC address (any letter case) or an IP address; empty for all
};

/// The audit lines of every day's file in `logFolder`, oldest first. Lines that are not audit
/// lines, or are damaged, are skipped.
std::vector<AuditRecord> readAuditTrail(const std::filesystem::path& logFolder, const AuditFilter& filter);

/// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" (or with a T), local time.
std::optional<std::time_t> parseLocalTime(const std::string& text);

/// "YYYY-MM-DD HH:MM:SS", local time.
std::string formatLocalTime(std::time_t when);

/// ISO 8601 with the zone, for machine output: "YYYY-MM-DDTHH:MM:SS+HH:MM", local time.
std::string formatIsoTime(std::time_t when);

}  // namespace nimbrel
