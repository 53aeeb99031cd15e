/*
 * Holds the server's certificate chain and private key as PEM text, read from files or made here
 * and stored in the data folder. File text is parsed into OpenSSL objects, the key is matched with
 * the first certificate, and the PEM text and fingerprint are then produced from those objects. A
 * key without a certificate gets a new self-signed one. OpenSSL objects sit in owning pointers, so
 * an exception on the way frees them.
 */
#include "service/http/TlsIdentity.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <system_error>
#include <utility>

#include "platform/FileReplace.h"

namespace nimbrel::service {

namespace {

// OpenSSL objects need their own free functions; these deleters let unique_ptr call them.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// About ten years. The product with 24 * 3600 is 315360000 seconds, which still fits a 32-bit
// long.
constexpr long kValidDays = 3650;

// OpenSSL's default would ask on the terminal for an encrypted key's passphrase.
int refusePassphrase(char*, int, int, void*) {
    // A negative length makes the PEM read fail, so an encrypted key comes back as null and
    // parseKey can explain it.
    return -1;
}

std::string readText(const std::filesystem::path& path, const char* what) {
    std::string text;
    std::string error;
    if (!readFileWhole(path, text, &error))
        throw TlsIdentityError("cannot read the " + std::string(what) + " " + path.string() + ": " + error);
    return text;
}

// The reader points into text without copying it, so text must outlive it and must not change
// meanwhile.
Bio memoryReader(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer; the text is copied out before the caller frees the
    // BIO.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::vector<Certificate> parseCertificates(const std::string& text, const std::filesystem::path& path) {
    std::vector<Certificate> chain;
    const Bio in = memoryReader(text);
    // Certificates keep the order of the file, which matters because the first is taken as the
    // server's own.
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, refusePassphrase, nullptr))
        chain.emplace_back(cert);
    // The loop ends on a null, which the end of the text also gives, and that leaves an error on
    // the thread's OpenSSL queue. Clearing it keeps a later call from reporting it as its own.
    ERR_clear_error();
    if (chain.empty()) throw TlsIdentityError(path.string() + " holds no PEM certificate");
    return chain;
}

Key parseKey(const std::string& text, const std::filesystem::path& path) {
    const Bio in = memoryReader(text);
    Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, refusePassphrase, nullptr));
    ERR_clear_error();
    if (!key) {
        // Both PEM styles of encrypted key carry this word, one in its BEGIN line and the other in
        // its Proc-Type header, so the message can name the real cause.
        if (text.find("ENCRYPTED") != std::string::npos)
            throw TlsIdentityError("the key " + path.string() +
                                   " is encrypted; give the service an unencrypted key");
        throw TlsIdentityError(path.string() + " holds no PEM private key");
    }
    return key;
}

std::string keyText(EVP_PKEY* key) {
    const Bio out(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written unencrypted, the only form
    // parseKey reads back.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw TlsIdentityError("cannot write the private key as PEM");
    return bioText(out.get());
}

std::string certificateText(const std::vector<Certificate>& chain) {
    const Bio out(BIO_new(BIO_s_mem()));
    if (!out) throw TlsIdentityError("cannot write the certificate as PEM");
    for (const auto& cert : chain) {
        if (PEM_write_bio_X509(out.get(), cert.get()) != 1)
            throw TlsIdentityError("cannot write the certificate as PEM");
    }
    return bioText(out.get());
}

std::string fingerprintOf(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        throw TlsIdentityError("cannot take the certificate's fingerprint");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Two hex digits for each byte, high half first, with colons between: 0xA3 becomes "A3". The
    // 32 bytes of SHA-256 give 64 digits and 31 colons, 95 characters.
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

// One subjectAltName entry; a text that is neither an address nor a plain host name is refused,
// as it would be read as more of OpenSSL's configuration syntax.
std::string altName(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two kinds; only the success of the
    // parse is used.
    unsigned char address[16];
    if (::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1)
        return "IP:" + name;
    bool plain = !name.empty() && name.size() <= 253;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.'))
            plain = false;
    }
    if (!plain) throw TlsIdentityError("cannot name \"" + name + "\" in a certificate");
    return "DNS:" + name;
}

void addExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    // X509_add_ext stores a copy, so the extension is still freed here. The -1 appends it after
    // those already there.
    const std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1)
        throw TlsIdentityError("cannot add the certificate extension " + value);
}

// Self-signed and usable as its own trust anchor (a client may take the file as its CA file), yet
// not a CA: browsers refuse a CA certificate as a server's.
Certificate makeCertificate(EVP_PKEY* key, const std::vector<std::string>& extraNames) {
    Certificate cert(X509_new());
    if (!cert) throw TlsIdentityError("cannot make a certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) throw TlsIdentityError("cannot draw a serial number");
    // Clearing the top bit leaves up to 127 random bits.
    serial[0] &= 0x7f;  // positive
    const std::unique_ptr<BIGNUM, BignumFree> number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr)
        throw TlsIdentityError("cannot set the serial number");
    // Starts an hour in the past, so a client whose clock is slightly behind doesn't find the
    // certificate not yet valid. The end is counted from now, not from this start.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("nimbrel serve"), -1, -1, 0);
    // The issuer equals the subject, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);

    // The loopback names are in every certificate made here; extraNames only add to them.
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& extra : extraNames) {
        const std::string entry = altName(extra);
        if (names.find(entry) == std::string::npos) names += "," + entry;
    }
    X509V3_CTX context;
    // The certificate is both issuer and subject. The key identifier "hash" is computed from the
    // subject's public key, so X509_set_pubkey must have run before.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &context, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &context, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &context, NID_subject_alt_name, names);
    // Signing comes last because the signature covers the names, dates and extensions set above.
    // The call returns the signature's size, and zero on failure.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) throw TlsIdentityError("cannot sign the certificate");
    return cert;
}

}  // namespace

TlsIdentity::~TlsIdentity() {
    // Overwrites the key before the string gives its memory back; OPENSSL_cleanse is not optimized
    // away as a plain memset could be.
    OPENSSL_cleanse(keyPem_.data(), keyPem_.size());
}

TlsIdentity::TlsIdentity(TlsIdentity&& other) noexcept
    : certificatePem_(std::move(other.certificatePem_)),
      keyPem_(std::move(other.keyPem_)),
      fingerprint_(std::move(other.fingerprint_)),
      certificatePath_(std::move(other.certificatePath_)),
      created_(other.created_) {}

TlsIdentity& TlsIdentity::operator=(TlsIdentity&& other) noexcept {
    if (this != &other) {
        // The old key is wiped before the assignment replaces it. The self-assignment test keeps
        // an object from wiping its own key.
        OPENSSL_cleanse(keyPem_.data(), keyPem_.size());
        certificatePem_ = std::move(other.certificatePem_);
        keyPem_ = std::move(other.keyPem_);
        fingerprint_ = std::move(other.fingerprint_);
        certificatePath_ = std::move(other.certificatePath_);
        created_ = other.created_;
    }
    return *this;
}

TlsIdentity TlsIdentity::load(const std::filesystem::path& certificateFile,
                              const std::filesystem::path& keyFile) {
    const std::vector<Certificate> chain =
        parseCertificates(readText(certificateFile, "certificate"), certificateFile);
    std::string keyFileText = readText(keyFile, "key");
    const Key key = parseKey(keyFileText, keyFile);
    // The file's text is no longer needed once parsed, so this copy of the key is wiped.
    OPENSSL_cleanse(keyFileText.data(), keyFileText.size());
    // The key must fit the first certificate in the file; a chain file that starts with an
    // intermediate is refused here.
    if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
        ERR_clear_error();
        throw TlsIdentityError("the key " + keyFile.string() + " does not belong to the certificate " +
                               certificateFile.string());
    }
    TlsIdentity identity;
    // Written anew from the parsed certificates, so other text in the file is not carried along.
    identity.certificatePem_ = certificateText(chain);
    identity.keyPem_ = keyText(key.get());
    identity.fingerprint_ = fingerprintOf(chain.front().get());
    identity.certificatePath_ = certificateFile;
    return identity;
}

TlsIdentity TlsIdentity::loadOrCreate(const std::filesystem::path& dataFolder,
                                      const std::vector<std::string>& extraNames) {
    const auto certificateFile = dataFolder / kCertificateFile;
    const auto keyFile = dataFolder / kKeyFile;
    std::error_code error;
    const bool haveCertificate = std::filesystem::exists(certificateFile, error);
    const bool haveKey = std::filesystem::exists(keyFile, error);
    // Existing files are used as they are: extraNames have no effect until the certificate is made
    // again.
    if (haveCertificate && haveKey) return load(certificateFile, keyFile);
    // A new key could not match the certificate that is there, so the start stops instead of
    // replacing either file.
    if (haveCertificate)
        throw TlsIdentityError("the certificate " + certificateFile.string() + " is there but its key " +
                               keyFile.string() + " is missing");

    Key key;
    // With only the key there, a new certificate is made for it. Removing just the certificate
    // file thus renews it, with the current extraNames, and keeps the key.
    if (haveKey) {
        std::string keyFileText = readText(keyFile, "key");
        key = parseKey(keyFileText, keyFile);
        OPENSSL_cleanse(keyFileText.data(), keyFileText.size());
    } else {
        key.reset(EVP_EC_gen("P-256"));
        if (!key) throw TlsIdentityError("cannot make a private key");
    }
    std::vector<Certificate> chain;
    chain.push_back(makeCertificate(key.get(), extraNames));

    // The whole identity is ready in memory before the first write, so a failure in making it
    // leaves the folder untouched.
    TlsIdentity identity;
    identity.keyPem_ = keyText(key.get());
    identity.certificatePem_ = certificateText(chain);
    identity.fingerprint_ = fingerprintOf(chain.front().get());
    identity.certificatePath_ = certificateFile;
    // Set only on this path, where a new certificate was made, also when its key already existed.
    identity.created_ = true;
    // The key first: a start cut short after it makes only the certificate again.
    if (!haveKey &&
        !replaceFileWhole(keyFile, identity.keyPem_,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
        throw TlsIdentityError("cannot write the key " + keyFile.string());
    using std::filesystem::perms;
    // The certificate is public and may be read by everyone, unlike the key, which only its owner
    // may read.
    if (!replaceFileWhole(certificateFile, identity.certificatePem_,
                          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read))
        throw TlsIdentityError("cannot write the certificate " + certificateFile.string());
    return identity;
}

}  // namespace nimbrel::service
