/*
 * Keeps a map from MAC to fingerprint in step with a text file. Public methods that use the map
 * take the mutex and call load first, which rereads the file only when its stamp differs from
 * loaded_. Changes are made in pins_ and then written, either by record, which appends one line,
 * or by save, which rewrites everything. Clearing loaded_ is how a write tells the next load to
 * distrust the memory copy. With an empty path nothing is read or written and the map alone holds
 * the records.
 */
#include "engine/web/CertificatePins.h"

#include <cerrno>
#include <system_error>

#include "engine/credentials/CredentialFiles.h"
#include "platform/FileReplace.h"

namespace nimbrel {

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

CertificatePins::CertificatePins(std::filesystem::path file) : file_(std::move(file)) {}

bool CertificatePins::isFingerprint(std::string_view text) {
    // 32 pairs and 31 separators make 95 characters, with a colon at indexes 2, 5, up to 92.
    // Lower-case digits are rejected, since fingerprints are compared as plain strings.
    if (text.size() != 32 * 3 - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != ':' : !isHex(text[i])) return false;
    }
    return true;
}

bool CertificatePins::load(std::string* error) {
    if (file_.empty()) return true;
    if (loaded_ && fileStamp(file_) == loaded_) return true;
    // Cleared before reading, so that a failed read is tried again by the next call instead of
    // passing for a loaded file.
    loaded_.reset();
    std::string text;
    std::string why;
    FileStamp stamp;
    if (!readFileWhole(file_, text, &why, &stamp)) {
        std::error_code ec;
        // No file yet: nothing recorded.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) {
            pins_.clear();
            otherLines_.clear();
            return true;
        }
        if (error != nullptr) *error = file_.string() + ": " + why;
        return false;
    }
    loaded_ = stamp;
    // Remembered for record, which must not glue its line onto an unfinished last one.
    endsInNewline_ = text.empty() || text.back() == '\n';
    pins_.clear();
    otherLines_.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const auto space = line.find(' ');
        const std::string fingerprint = space == std::string::npos ? std::string() : line.substr(space + 1);
        // Comments and lines that do not parse are kept for save to write back; blank lines are
        // dropped. If a MAC occurs twice, the later line wins.
        if (!line.starts_with('#') && space != std::string::npos && isFingerprint(fingerprint)) {
            pins_[canonicalMac(line.substr(0, space))] = fingerprint;
        } else if (!line.empty()) {
            otherLines_.push_back(line);
        }
    }
    return true;
}

bool CertificatePins::save(std::string* error) {
    if (file_.empty()) return true;
    std::string text;
    // Kept lines go before the records, so a rewrite moves comments that stood between records to
    // the top.
    for (const std::string& line : otherLines_) text += line + '\n';
    for (const auto& [mac, fingerprint] : pins_) text += mac + ' ' + fingerprint + '\n';
    // Whatever happens, the next look reads the file as it then stands.
    loaded_.reset();
    if (replaceFileWhole(file_, text)) return true;
    if (error != nullptr) *error = file_.string() + ": cannot be written";
    return false;
}

bool CertificatePins::record(const std::string& mac, const std::string& fingerprint, std::string* error) {
    // With no file read (there was none), the file is made whole, with its owner-only mode.
    if (file_.empty() || !loaded_) return save(error);
    const std::string line = (endsInNewline_ ? "" : "\n") + mac + ' ' + fingerprint + '\n';
    // Detects a foreign write by size: a 1000-byte file plus a 114-byte line must come to 1114
    // bytes in the same file, or loaded_ is dropped.
    const std::int64_t expectedSize = loaded_->size + static_cast<std::int64_t>(line.size());
    FileStamp after;
    // A file that cannot take the line (a link, say) is written whole, as any other change is.
    if (!appendToFile(file_, line, &after)) return save(error);
    // Another program's write in between: read the file again at the next look.
    const bool onlyOurs =
        after.device == loaded_->device && after.inode == loaded_->inode && after.size == expectedSize;
    loaded_ = onlyOurs ? std::optional(after) : std::nullopt;
    endsInNewline_ = true;
    return true;
}

CertificatePins::Check CertificatePins::check(std::string_view mac, const std::string& fingerprint) {
    MutexLock guard(mutex_);
    Check result;
    if (!load(&result.error)) return result;
    const std::string key = canonicalMac(mac);
    if (const auto it = pins_.find(key); it != pins_.end()) {
        result.stored = it->second;
        result.verdict = it->second == fingerprint ? Verdict::Match : Verdict::Changed;
        // The recorded pin stays as it is; the refused fingerprint is only remembered for
        // lastRefused.
        if (result.verdict == Verdict::Changed) refused_[key] = fingerprint;
        return result;
    }
    // If recording fails, this entry does not last: save has cleared loaded_, so the next load
    // rebuilds pins_ from the file.
    pins_[key] = fingerprint;
    // A first use that cannot be recorded would be trusted again next time without a trace.
    result.verdict = record(key, fingerprint, &result.error) ? Verdict::FirstUse : Verdict::Unreadable;
    return result;
}

std::vector<CertificatePins::Pin> CertificatePins::pins(std::string* error) {
    MutexLock guard(mutex_);
    std::vector<Pin> out;
    if (!load(error)) return out;
    for (const auto& [mac, fingerprint] : pins_) out.push_back({mac, fingerprint});
    return out;
}

bool CertificatePins::trust(std::string_view mac, const std::string& fingerprint, std::string* error) {
    MutexLock guard(mutex_);
    if (!isFingerprint(fingerprint)) {
        if (error != nullptr) *error = "not a SHA-256 fingerprint: " + fingerprint;
        return false;
    }
    if (!load(error)) return false;
    pins_[canonicalMac(mac)] = fingerprint;
    if (!save(error)) return false;
    // Reached only after a successful save, so a failed one keeps the refused certificate
    // available.
    refused_.erase(canonicalMac(mac));
    return true;
}

std::string CertificatePins::lastRefused(std::string_view mac) {
    MutexLock guard(mutex_);
    const auto it = refused_.find(canonicalMac(mac));
    return it == refused_.end() ? std::string() : it->second;
}

bool CertificatePins::forget(std::string_view mac, std::string* error) {
    MutexLock guard(mutex_);
    if (!load(error)) return false;
    if (pins_.erase(canonicalMac(mac)) == 0) {
        if (error != nullptr) *error = "no certificate is recorded for " + canonicalMac(mac);
        return false;
    }
    return save(error);
}

}  // namespace nimbrel
