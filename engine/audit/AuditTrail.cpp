#include "engine/audit/AuditTrail.h"

#include <json/json.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/EventLog.h"

namespace nimbrel {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The strings of the entry live in the buffer, so the name is copied into the result before the
// buffer goes away. A failed lookup or an id without an account gives text such as "uid 1000".
std::string accountName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::optional<AuditRecord> parseAuditLine(const std::string& line) {
    const std::string prefix = "<" + std::string(kAuditCode) + ">";
    if (!line.starts_with(prefix)) return std::nullopt;
    const std::size_t body = line.find("INFO:");
    if (body == std::string::npos) return std::nullopt;
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The JSON starts right after the five characters of the first "INFO:", so the same word
    // inside a value does no harm.
    std::istringstream in(line.substr(body + 5));
    if (!Json::parseFromStream(builder, in, &value, &errors) || !value.isObject()) return std::nullopt;
    // A missing key or a value that is not a string reads as empty text. This matters for
    // "detail", which recordAudit leaves out when it is empty.
    const auto text = [&](const char* key) {
        return value[key].isString() ? value[key].asString() : std::string();
    };
    const auto when = parseLocalTime(text("time"));
    if (!when) return std::nullopt;
    // Fields are filled by position and are nearly all strings, so reordering the members of
    // either struct would still compile and mix them up.
    return AuditRecord{*when, text("user"),
                       AuditEntry{text("mac"), text("ip"), text("action"), text("detail"), text("outcome")}};
}

}  // namespace

std::string localUserName() {
    std::string name = accountName(::getuid());
    // The variable counts only when the real user is root, since an ordinary account could have it
    // set too. The result then looks like "root (sudo by operator)".
    if (const char* invoker = std::getenv("SUDO_USER");
        invoker != nullptr && *invoker != '\0' && ::getuid() == 0)
        name += " (sudo by " + std::string(invoker) + ")";
    return name;
}

std::string formatLocalTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string formatIsoTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
    // %z gives +HHMM; the extended form the date has wants +HH:MM.
    std::string iso = text;
    if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
    return iso;
}

std::optional<std::time_t> parseLocalTime(const std::string& text) {
    for (const char* format :
         {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        // Starts from zeros for each format, so a failed attempt leaves nothing behind and a date
        // alone means midnight.
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        // The format has to use up the whole text: "2024-05-06 07:08" matches the date format too,
        // but is accepted only by the one with hours and minutes.
        if (end == nullptr || *end != '\0') continue;
        // Lets mktime work out whether daylight saving time applies on that date; the zero from
        // above would claim that it does not.
        tm.tm_isdst = -1;
        const std::time_t when = std::mktime(&tm);
        if (when != static_cast<std::time_t>(-1)) return when;
    }
    return std::nullopt;
}

bool recordAudit(EventLog& log, const AuditEntry& entry, std::time_t when) {
    Json::Value value(Json::objectValue);
    value["time"] = formatLocalTime(when);
    value["user"] = localUserName();
    value["mac"] = entry.mac;
    value["ip"] = entry.ip;
    value["action"] = entry.action;
    if (!entry.detail.empty()) value["detail"] = entry.detail;
    value["outcome"] = entry.outcome;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";  // one line: line breaks in a value are escaped
    return log.writeLogRecord(composeLogRecord(kAuditCode, Json::writeString(writer, value), when), when);
}

std::vector<AuditRecord> readAuditTrail(const std::filesystem::path& logFolder, const AuditFilter& filter) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty trail instead
    // of an exception.
    for (const auto& file : std::filesystem::directory_iterator(logFolder, ec)) {
        if (file.path().extension() == ".log") files.push_back(file.path());
    }
    std::sort(files.begin(), files.end());  // YYYY-MM-DD.log: by day
    const std::string device = lower(filter.device);
    std::vector<AuditRecord> records;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            auto record = parseAuditLine(line);
            if (!record) continue;
            // The limit is inclusive: a record from exactly that second is kept.
            if (filter.since && record->when < *filter.since) continue;
            if (!device.empty() && lower(record->entry.mac) != device && record->entry.ip != device) continue;
            records.push_back(std::move(*record));
        }
    }
    // Orders by the time inside the records, which need not follow the order of the lines. Being
    // stable, it keeps records of the same second in file and line order.
    std::stable_sort(records.begin(), records.end(),
                     [](const AuditRecord& a, const AuditRecord& b) { return a.when < b.when; });
    return records;
}

}  // namespace nimbrel
