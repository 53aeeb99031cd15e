/*
 * Makes and checks argon2id password hashes in libsodium's text form. The constructor readies
 * libsodium and then builds the decoy through the same `hash` that callers use, so `verifyNothing`
 * is an ordinary `verify` that costs what the current limits cost.
 */
#include "service/auth/PasswordHasher.h"

#include <sodium.h>

#include <stdexcept>

#include "service/auth/Sodium.h"

namespace nimbrel::service {

PasswordLimits PasswordLimits::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordLimits PasswordLimits::minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

PasswordHasher::PasswordHasher(PasswordLimits limits) : limits_(limits) {
    ensureSodium();
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    // sodium_bin2hex writes two digits per byte and a terminator, so 32 bytes need 65 characters;
    // `pop_back` then drops the terminator.
    std::string decoyPassword(sizeof random * 2 + 1, '\0');
    sodium_bin2hex(decoyPassword.data(), decoyPassword.size(), random, sizeof random);
    sodium_memzero(random, sizeof random);
    decoyPassword.pop_back();
    // `hash` reads `limits_`, so this can run only once they are set.
    decoy_ = hash(SecretText(std::move(decoyPassword)));
}

std::string PasswordHasher::hash(const SecretText& password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.c_str(), password.size(), limits_.opsLimit, limits_.memLimit) != 0)
        throw std::runtime_error("not enough memory to hash a password");
    return std::string(out);
}

bool PasswordHasher::verify(const std::string& storedHash, const SecretText& password) const {
    // The text must fit libsodium's fixed buffer with its terminator, or it reads past it.
    if (storedHash.size() >= crypto_pwhash_STRBYTES) return false;
    // `copy` adds no terminator; the zero fill supplies it, as the length check leaves at least
    // one byte over.
    char buffer[crypto_pwhash_STRBYTES] = {};
    storedHash.copy(buffer, storedHash.size());
    return crypto_pwhash_str_verify(buffer, password.c_str(), password.size()) == 0;
}

void PasswordHasher::verifyNothing(const SecretText& password) const {
    (void)verify(decoy_, password);
}

bool PasswordHasher::needsRehash(const std::string& storedHash) const {
    // Too long to have come from `hash`, so it is due for replacement.
    if (storedHash.size() >= crypto_pwhash_STRBYTES) return true;
    char buffer[crypto_pwhash_STRBYTES] = {};
    storedHash.copy(buffer, storedHash.size());
    // 1: other limits; -1: not an argon2id hash at all. Either way a fresh hash is due.
    return crypto_pwhash_str_needs_rehash(buffer, limits_.opsLimit, limits_.memLimit) != 0;
}

}  // namespace nimbrel::service
