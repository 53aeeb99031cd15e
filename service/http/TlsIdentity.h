#pragma once
// The service's certificate and private key: loaded from files the administrator names, or made
// (self-signed, EC P-256) on the first start and kept in the data folder for the next ones.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::service {

/// Why the certificate or key cannot be used; the message names the file and is meant for the user.
class TlsIdentityError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TlsIdentity {
  public:
    /// Where the self-made pair lives in the data folder.
    static constexpr const char* kCertificateFile = "serve-cert.pem";
    static constexpr const char* kKeyFile = "serve-key.pem";

    /// The pair in `dataFolder`, made there when absent: the key written 0600, both files written
    /// whole (temporary file, then rename). A key without its certificate (a start cut short between
    /// the two writes) gets a new certificate; a certificate without its key is refused. The
    /// certificate names localhost, 127.0.0.1, ::1 and `extraNames` (host names or addresses).
    static TlsIdentity loadOrCreate(const std::filesystem::path& dataFolder,
                                    const std::vector<std::string>& extraNames = {});
    /// The administrator's pair (`--tls-cert`, `--tls-key`): PEM, the certificate file possibly with
    /// its chain after it. Refused when unreadable, not PEM, encrypted, or not belonging together.
    static TlsIdentity load(const std::filesystem::path& certificateFile,
                            const std::filesystem::path& keyFile);

    ~TlsIdentity();
    TlsIdentity(TlsIdentity&&) noexcept;
    TlsIdentity& operator=(TlsIdentity&&) noexcept;
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    /// The certificate (and chain) as PEM text.
    const std::string& certificatePem() const { return certificatePem_; }
    /// The private key as PEM text (unencrypted): for the server's TLS context only.
    const std::string& keyPem() const { return keyPem_; }
    /// SHA-256 of the leaf certificate's DER form, as colon-separated upper-case hex pairs.
    const std::string& fingerprint() const { return fingerprint_; }
    const std::filesystem::path& certificatePath() const { return certificatePath_; }
    /// True when this start made the certificate.
    bool created() const { return created_; }

  private:
    TlsIdentity() = default;

    std::string certificatePem_;
    std::string keyPem_;
    std::string fingerprint_;
    std::filesystem::path certificatePath_;
    bool created_ = false;
};

}  // namespace nimbrel::service
