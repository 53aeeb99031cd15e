#pragma once
// libsodium wants one `sodium_init` before any other call; every user in the service goes through
// this, which makes it once, thread-safely.

namespace nimbrel::service {

/// Initialises libsodium on the first call. Throws std::runtime_error when it cannot (no usable
/// random source), since nothing in the accounts is safe without it.
void ensureSodium();

}  // namespace nimbrel::service
