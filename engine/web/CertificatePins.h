#pragma once
// The certificate each device's web server showed first, by device MAC: device certificates are
// self-signed, so the first one seen is trusted (and recorded) and every later connection must
// show the same one. The file in the data folder is created readable by its owner only. A first
// use appends its line; other changes replace the file whole. Each look and each change first
// reads the file again when it changed since it was last read, so other programs' changes are kept
// and a fleet's first export does not read and rewrite the whole file once per device.
//
//   # comment
//   <MAC, upper case> <SHA-256 fingerprint: 32 hexadecimal pairs joined by ':'>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

inline constexpr std::string_view kCertificateFileName = "device-certificates";

class CertificatePins {
  public:
    enum class Verdict {
        Match,      // the recorded certificate
        FirstUse,   // none was recorded: this one is now
        Changed,    // another one is recorded
        Unreadable  // the file cannot be read (or the first use not recorded): nothing is trusted
    };
    struct Check {
        Verdict verdict = Verdict::Unreadable;
        std::string stored;  // the recorded fingerprint, for Match and Changed
        std::string error;   // for Unreadable
    };
    struct Pin {
        std::string mac;
        std::string fingerprint;
    };

    /// `file` empty: kept in memory only.
    explicit CertificatePins(std::filesystem::path file = {});

    const std::filesystem::path& file() const { return file_; }
    /// Compares `fingerprint` with the one recorded for `mac`, recording it when there is none.
    Check check(std::string_view mac, const std::string& fingerprint);
    /// The recorded fingerprints, by MAC; `error` says why the file could not be read.
    std::vector<Pin> pins(std::string* error = nullptr);
    /// Records `fingerprint` for `mac` in place of any other. False (and `error`) when not saved.
    bool trust(std::string_view mac, const std::string& fingerprint, std::string* error = nullptr);
    /// Forgets the record of `mac`: the next certificate it shows is trusted at first use. False
    /// when nothing was recorded or the file could not be saved.
    bool forget(std::string_view mac, std::string* error = nullptr);

    /// The certificate `mac` showed when it was last refused as changed (this program's run
    /// only); empty when none was.
    std::string lastRefused(std::string_view mac);

    /// A fingerprint as this file and the faces write it: 32 upper-case hexadecimal pairs and ':'.
    static bool isFingerprint(std::string_view text);

  private:
    bool load(std::string* error) NIMBREL_REQUIRES(mutex_);
    bool save(std::string* error) NIMBREL_REQUIRES(mutex_);
    bool record(const std::string& mac, const std::string& fingerprint, std::string* error)
        NIMBREL_REQUIRES(mutex_);

    const std::filesystem::path file_;
    Mutex mutex_;
    std::map<std::string, std::string> pins_ NIMBREL_GUARDED_BY(mutex_);
    std::vector<std::string> otherLines_ NIMBREL_GUARDED_BY(mutex_);  // kept as they stand
    std::map<std::string, std::string> refused_ NIMBREL_GUARDED_BY(mutex_);
    // The version of the file pins_ and otherLines_ were read from; none: read it at the next look.
    std::optional<FileStamp> loaded_ NIMBREL_GUARDED_BY(mutex_);
    bool endsInNewline_ NIMBREL_GUARDED_BY(mutex_) = true;
};

}  // namespace nimbrel
