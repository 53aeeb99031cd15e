// The service's certificate: made once (key 0600, files written whole) and reused, its
// fingerprint, and the clear refusals of an administrator's unusable files.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/FileReplace.h"
#include "service/http/TlsIdentity.h"
#include "support/TempDir.h"

namespace nimbrel::service {
namespace {

namespace fs = std::filesystem;

// X509 objects come from OpenSSL's own allocator and are reference counted, so the smart pointer
// has to release them through X509_free rather than delete.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Returns null both when the file cannot be opened and when it holds no PEM certificate, so a
// caller asserts the result before using it. The FILE closes itself on return, and unique_ptr
// skips fclose when fopen gave null.
std::unique_ptr<X509, X509Free> readCertificate(const fs::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    return std::unique_ptr<X509, X509Free>(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr)
                                                : nullptr);
}

// SHA-256 over the DER bytes, spelled as the identity is expected to spell it.
std::string derFingerprint(X509* cert) {
    // Starting from null makes i2d_X509 allocate the buffer and store its address here. With a
    // non-null pointer it would write into that memory instead. The buffer therefore belongs to
    // this function and goes back through OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(der, static_cast<std::size_t>(length), digest, &size, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    std::string text;
    // Room for a colon, two hex digits and the terminator.
    char pair[4];
    for (unsigned int i = 0; i < size; ++i) {
        // Only the first byte goes without a colon, so the bytes 0x0A and 0xFF become "0A:FF".
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

// A missing file reads as an empty string, not as an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the caller goes on.
    std::ofstream(path) << text;
}

TEST(HttpTlsIdentityTest, MakesTheCertificateOnceAndReusesIt) {
    test::TempDir folder;
    const auto keyFile = folder.path() / TlsIdentity::kKeyFile;
    const auto certificateFile = folder.path() / TlsIdentity::kCertificateFile;

    // One DNS name and one IP address are passed, so that both kinds of certificate entry can be
    // checked below.
    const TlsIdentity made = TlsIdentity::loadOrCreate(folder.path(), {"nms.example.org", "198.18.0.10"});
    EXPECT_TRUE(made.created());
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the two files: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);

    const auto cert = readCertificate(certificateFile);
    ASSERT_TRUE(cert);
    EXPECT_EQ(made.fingerprint(), derFingerprint(cert.get()));
    // 32 bytes of two digits each, with 31 colons between them, make 95 characters.
    EXPECT_EQ(made.fingerprint().size(), 32u * 3 - 1);
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "nms.example.org", 0, 0, nullptr), 1);
    // Addresses need their own check, because OpenSSL matches them against the certificate's IP
    // entries and not its DNS names.
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "198.18.0.10", 0), 1);
    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())), EVP_PKEY_EC);
    // The certificate verifies with its own public key, which shows that it is self-signed.
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);

    const std::string keyBefore = fileText(keyFile);
    // No extra names are passed this time, yet the kept pair is reused as it is: a different list
    // of names does not cause a new certificate.
    const TlsIdentity again = TlsIdentity::loadOrCreate(folder.path());
    EXPECT_FALSE(again.created());
    EXPECT_EQ(again.fingerprint(), made.fingerprint());
    EXPECT_EQ(fileText(keyFile), keyBefore);
}

TEST(HttpTlsIdentityTest, GivesAKeptKeyANewCertificateButRefusesACertificateWithoutItsKey) {
    test::TempDir folder;
    const TlsIdentity made = TlsIdentity::loadOrCreate(folder.path());
    const auto keyFile = folder.path() / TlsIdentity::kKeyFile;
    const auto certificateFile = folder.path() / TlsIdentity::kCertificateFile;
    // Parsed into memory now, because the file is removed next and its public key is compared
    // later.
    const auto before = readCertificate(certificateFile);

    // A start cut short between the key and the certificate.
    fs::remove(certificateFile);
    const TlsIdentity remade = TlsIdentity::loadOrCreate(folder.path());
    EXPECT_TRUE(remade.created());
    const auto after = readCertificate(certificateFile);
    ASSERT_TRUE(before && after);
    // EVP_PKEY_eq returns 1 for equal keys and zero or a negative number otherwise, so the result
    // is compared with 1 rather than taken as a boolean.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(before.get()), X509_get0_pubkey(after.get())), 1);

    // The reverse case: the certificate stays and its key is gone. A new key could not match the
    // kept certificate, so the call must throw, and the message must name the absent key file.
    fs::remove(keyFile);
    try {
        TlsIdentity::loadOrCreate(folder.path());
        ADD_FAILURE() << "a certificate without its key was taken";
    } catch (const TlsIdentityError& error) {
        EXPECT_NE(std::string(error.what()).find(keyFile.string()), std::string::npos) << error.what();
    }
}

TEST(HttpTlsIdentityTest, LoadsTheAdministratorsFilesOrSaysWhyNot) {
    test::TempDir mine;
    test::TempDir other;
    const TlsIdentity made = TlsIdentity::loadOrCreate(mine.path());
    // A second, complete identity, wanted only for its key: a well-formed key that belongs to a
    // different certificate.
    TlsIdentity::loadOrCreate(other.path());
    const auto cert = mine.path() / TlsIdentity::kCertificateFile;
    const auto key = mine.path() / TlsIdentity::kKeyFile;
    const auto otherKey = other.path() / TlsIdentity::kKeyFile;

    const TlsIdentity loaded = TlsIdentity::load(cert, key);
    EXPECT_FALSE(loaded.created());
    EXPECT_EQ(loaded.fingerprint(), made.fingerprint());

    const auto garbage = mine.path() / "garbage.pem";
    writeText(garbage, "not a certificate\n");
    // The same key, encrypted with a passphrase: the service cannot ask for one.
    const auto encrypted = mine.path() / "encrypted.pem";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(key.c_str(), "r"), &std::fclose);
        EVP_PKEY* pkey = PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr);
        ASSERT_NE(pkey, nullptr);
        // The block closes this file, and so flushes it, before the cases below load it.
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(encrypted.c_str(), "w"), &std::fclose);
        char passphrase[] = "secret";
        // The 6 is the passphrase's length without its terminator.
        PEM_write_PKCS8PrivateKey(out.get(), pkey, EVP_aes_256_cbc(), passphrase, 6, nullptr, nullptr);
        EVP_PKEY_free(pkey);
    }
    struct Case {
        const char* name;
        fs::path cert, key;
        // A fragment the error message must contain, not the whole message.
        std::string said;
    };
    // Each case spoils one of the two files and keeps the other usable, so the message can only
    // come from the fault the case names.
    const std::vector<Case> cases = {
        {"missing certificate", mine.path() / "absent.pem", key,
         "cannot read the certificate " + (mine.path() / "absent.pem").string()},
        {"missing key", cert, mine.path() / "absent.pem", "cannot read the key"},
        {"certificate not PEM", garbage, key, garbage.string() + " holds no PEM certificate"},
        {"key not PEM", cert, garbage, garbage.string() + " holds no PEM private key"},
        {"key of another certificate", cert, otherKey, "does not belong to the certificate"},
        {"encrypted key", cert, encrypted, "is encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exception of another type is not caught here and fails the test, so the error type is
        // checked along with its text.
        try {
            TlsIdentity::load(c.cert, c.key);
            ADD_FAILURE() << "loaded";
        } catch (const TlsIdentityError& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace nimbrel::service
