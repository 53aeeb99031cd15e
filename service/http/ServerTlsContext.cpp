/*
 * Builds the server's OpenSSL context in order: protocol versions and options, the cipher suites,
 * then the certificate chain, its key and a check that they match. A failure in the versions,
 * suites or identity throws, and the half-built context is freed.
 */
#include "service/http/ServerTlsContext.h"

#include <openssl/ssl.h>

#include "service/http/TlsIdentity.h"

namespace nimbrel::service {

namespace ssl = boost::asio::ssl;

std::unique_ptr<ssl::context> makeServerTlsContext(const TlsIdentity& identity) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
        throw TlsIdentityError("cannot require TLS 1.2 or newer");
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                         ssl::context::single_dh_use);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
    // Governs TLS 1.2 only; the TLS 1.3 suites are a separate setting and keep the library's
    // defaults. The call fails only when no suite in the list is usable.
    if (SSL_CTX_set_cipher_list(native,
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1)
        throw TlsIdentityError("cannot set the TLS 1.2 cipher suites");
    boost::system::error_code error;
    // The overloads with an error code are used so that a refusal becomes a TlsIdentityError. The
    // chain must start with the server's own certificate, the one the key is checked against.
    context->use_certificate_chain(boost::asio::buffer(identity.certificatePem()), error);
    if (error) throw TlsIdentityError("the TLS library refuses the certificate: " + error.message());
    context->use_private_key(boost::asio::buffer(identity.keyPem()), ssl::context::pem, error);
    if (error) throw TlsIdentityError("the TLS library refuses the key: " + error.message());
    if (SSL_CTX_check_private_key(native) != 1)
        throw TlsIdentityError("the key does not belong to the certificate");
    return context;
}

}  // namespace nimbrel::service
