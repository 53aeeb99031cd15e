/*
 * Hashes a complete buffer in one call and turns bytes into hex text; the text overload hashes the
 * characters as they are, without a terminating NUL.
 */
#include "protocol/Md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace nimbrel {

Md5Digest md5(std::span<const std::uint8_t> data) {
    Md5Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
        size != digest.size()) {
        // Only a broken crypto library gets here; a wrong digest would fail logins silently.
        throw std::runtime_error("MD5 is not available from the crypto library");
    }
    return digest;
}

Md5Digest md5(std::string_view text) {
    return md5(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xaf gives 'a' from 10, then 'f' from 15; 0x05 keeps its leading zero
        // as "05".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace nimbrel
