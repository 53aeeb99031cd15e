#pragma once
// The TLS settings of the service's HTTPS server.

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace nimbrel::service {

class TlsIdentity;

/// TLS 1.2 and 1.3 only; for 1.2 only forward-secret AEAD suites (ECDHE with AES-GCM or
/// ChaCha20-Poly1305); no compression, no renegotiation, no session tickets (so no ticket key
/// outlives the process's memory unrotated). Throws TlsIdentityError when OpenSSL refuses the
/// identity.
std::unique_ptr<boost::asio::ssl::context> makeServerTlsContext(const TlsIdentity& identity);

}  // namespace nimbrel::service
