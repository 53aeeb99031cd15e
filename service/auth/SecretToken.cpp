/*
 * Issues, splits and checks credentials made of a prefix, a hex id and a base64 secret. `issue`
 * returns the whole text along with the id and digest to keep; later `parse` splits a presented
 * text, and `matches` digests its secret again to compare with the kept digest. Digests and
 * derived values are computed over the secret's base64 characters, not the bytes they encode, so
 * `parse` never decodes them.
 */
#include "service/auth/SecretToken.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "service/auth/Sodium.h"

namespace nimbrel::service {

namespace {

constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::size_t kIdChars = SecretToken::kIdBytes * 2;
// The library's length counts the terminator: 32 bytes encode to 43 characters, 44 with it, hence
// the subtraction.
const std::size_t kSecretChars = sodium_base64_ENCODED_LEN(SecretToken::kSecretBytes, kBase64) - 1;

std::string toHex(const unsigned char* bytes, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

SecretText toBase64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, kBase64);
    text.pop_back();
    // Moving the string in lets SecretText wipe it, so no plain copy of the encoded secret remains
    // here.
    return SecretText(std::move(text));
}

bool isLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

IssuedSecret SecretToken::issue(std::string_view prefix) {
    ensureSodium();
    std::array<unsigned char, kIdBytes> id;
    std::array<unsigned char, kSecretBytes> secret;
    randombytes_buf(id.data(), id.size());
    randombytes_buf(secret.data(), secret.size());
    IssuedSecret issued;
    issued.id = toHex(id.data(), id.size());
    SecretText secretText = toBase64(secret.data(), secret.size());
    sodium_memzero(secret.data(), secret.size());
    issued.digest = digest(secretText.view());
    std::string whole;
    // Reserving the full length first keeps the appends from reallocating, which would leave part
    // of the secret unwiped in a freed buffer.
    whole.reserve(prefix.size() + issued.id.size() + 1 + secretText.size());
    whole.append(prefix).append(issued.id).append("_").append(secretText.view());
    issued.text = SecretText(std::move(whole));
    return issued;
}

std::optional<PresentedSecret> SecretToken::parse(std::string_view prefix, std::string_view text) {
    // The exact length comes first, so the fixed offsets below stay in range: past the prefix
    // there are 24 id characters, the separator and 43 secret characters.
    if (text.size() != prefix.size() + kIdChars + 1 + kSecretChars || !text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    const std::string_view id = text.substr(0, kIdChars);
    // `toHex` writes lowercase only, so an uppercase spelling of an id is refused. The separator
    // is checked by position because '_' may also occur in the secret.
    if (!isLowerHex(id) || text[kIdChars] != '_') return std::nullopt;
    const std::string_view secret = text.substr(kIdChars + 1);
    for (char c : secret)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return std::nullopt;
    return PresentedSecret{std::string(id), SecretText::copyOf(secret)};
}

std::string SecretToken::digest(std::string_view secret) {
    ensureSodium();
    std::array<unsigned char, 32> out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    return toHex(out.data(), out.size());
}

bool SecretToken::matches(const std::string& storedDigest, std::string_view secret) {
    return equalInConstantTime(storedDigest, digest(secret));
}

SecretText SecretToken::derive(std::string_view secret, std::string_view purpose) {
    ensureSodium();
    // BLAKE2b takes keys of 16 to 64 bytes; the secret part is 43 characters.
    if (secret.size() < crypto_generichash_KEYBYTES_MIN || secret.size() > crypto_generichash_KEYBYTES_MAX)
        throw std::invalid_argument("a derived value needs a full secret");
    std::array<unsigned char, 32> out;
    // The secret is the key and the purpose the message, so one secret gives unrelated values for
    // different purposes.
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(purpose.data()),
                       purpose.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    SecretText derived = toBase64(out.data(), out.size());
    sodium_memzero(out.data(), out.size());
    return derived;
}

bool SecretToken::equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty texts are equal without a call, since an empty view may hold a null pointer.
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nimbrel::service
