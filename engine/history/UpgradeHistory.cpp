#include "engine/history/UpgradeHistory.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "engine/audit/AuditTrail.h"
#include "platform/UniqueFd.h"

namespace nimbrel {

namespace {

// The `unsigned char` matters: `tolower` is undefined for negative values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// `write` may take only part of the bytes, so the loop goes on from what is done. An interrupted
// call is repeated; a result of 0 ends it as a failure rather than loop for ever.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

/// Whether the file's last byte ends a line (an empty file does).
bool endsWithNewline(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size == 0) return true;
    char last = 0;
    return ::pread(fd, &last, 1, status.st_size - 1) == 1 && last == '\n';
}

// An empty indentation puts the whole value on one line, which the line-wise reading depends on.
Json::StreamWriterBuilder lineWriter() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return builder;
}

Json::Value toJson(const UpgradeRecord& r) {
    Json::Value v(Json::objectValue);
    v["time"] = r.time;
    v["mac"] = r.mac;
    v["ip"] = r.ip;
    v["model"] = r.model;
    v["versionBefore"] = r.versionBefore;
    v["versionAfter"] = r.versionAfter ? Json::Value(*r.versionAfter) : Json::Value(Json::nullValue);
    v["file"] = r.fileName;
    v["size"] = static_cast<Json::UInt64>(r.fileSize);
    v["md5"] = r.fileMd5;
    v["attempts"] = r.attempts;
    v["state"] = r.state;
    v["stateText"] = r.stateText;
    return v;
}

// Time, MAC and state are required; other fields fall back to an empty text or 0 when absent. A
// null `versionAfter` comes back as unset.
std::optional<UpgradeRecord> fromJson(const Json::Value& v) {
    if (!v.isObject() || !v["time"].isString() || !v["mac"].isString() || !v["state"].isInt())
        return std::nullopt;
    UpgradeRecord r;
    r.time = v["time"].asString();
    r.mac = v["mac"].asString();
    r.ip = v.get("ip", "").asString();
    r.model = v.get("model", "").asString();
    r.versionBefore = v.get("versionBefore", "").asString();
    if (v["versionAfter"].isString()) r.versionAfter = v["versionAfter"].asString();
    r.fileName = v.get("file", "").asString();
    // The type is tested first because the conversion can throw on a wrong one; a negative size
    // becomes 0.
    r.fileSize = v["size"].isUInt64() ? v["size"].asUInt64() : 0;
    r.fileMd5 = v.get("md5", "").asString();
    r.attempts = v["attempts"].isInt() ? v["attempts"].asInt() : 0;
    r.state = v["state"].asInt();
    r.stateText = v.get("stateText", "").asString();
    return r;
}

}  // namespace

std::string UpgradeRecord::toJsonLine() const {
    return Json::writeString(lineWriter(), toJson(*this));
}

UpgradeHistory::UpgradeHistory(const std::filesystem::path& dataFolder)
    : path_(dataFolder / "upgrades.jsonl") {}

std::string UpgradeHistory::now() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// With no records it succeeds without creating the file. Otherwise success means that the lines
// were written and synced.
bool UpgradeHistory::append(const std::vector<UpgradeRecord>& records, std::string& problem) const {
    if (records.empty()) return true;
    std::string lines;
    for (const UpgradeRecord& record : records) lines += record.toJsonLine() + '\n';
    const UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        problem = path_.string() + ": " + std::strerror(errno);
        return false;
    }
    // A fragment a crash left behind ends here, so the first new record starts a line of its own.
    if (!endsWithNewline(fd.get())) lines.insert(lines.begin(), '\n');
    // One write per batch: O_APPEND puts it after whatever another process appended.
    if (!writeAll(fd.get(), lines) || ::fsync(fd.get()) != 0) {
        problem = path_.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A missing file gives an empty list. Lines that do not parse or lack a required field are
// skipped, so one bad line does not hide the rest.
std::vector<UpgradeRecord> UpgradeHistory::read(const std::optional<std::string>& device) const {
    std::vector<UpgradeRecord> out;
    std::ifstream in(path_);
    std::string line;
    // Lowered once here; each record's MAC is lowered for the comparison as well.
    const std::optional<std::string> wanted = device ? std::optional(lower(*device)) : std::nullopt;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
        // The last line without its newline is one a crash cut short.
        if (in.eof()) break;
        Json::Value value;
        if (!reader->parse(line.data(), line.data() + line.size(), &value, nullptr)) continue;
        auto record = fromJson(value);
        if (!record) continue;
        if (wanted && lower(record->mac) != *wanted && record->ip != *wanted) continue;
        out.push_back(std::move(*record));
    }
    // Appending leaves the oldest record first in the file.
    std::reverse(out.begin(), out.end());
    return out;
}

void recordUpgradeAudit(EventLog& log, const std::vector<UpgradeRecord>& records) {
    for (const UpgradeRecord& r : records) {
        std::string detail = r.fileName + " (" + std::to_string(r.fileSize) + " bytes, MD5 " + r.fileMd5 +
                             "), attempts " + std::to_string(r.attempts) + ", version " + r.versionBefore;
        if (r.versionAfter) detail += " -> " + *r.versionAfter;
        recordAudit(log, {r.mac, r.ip, "upgrade", detail, r.stateText});
    }
}

}  // namespace nimbrel
