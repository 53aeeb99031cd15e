#pragma once
// The random credentials the service hands out: API tokens and browser session ids. Each is
//     PREFIX ID "_" SECRET
// with a prefix that says what it is (so a token pasted into the wrong place or a repository is
// recognised), an ID of 12 random bytes in hex that finds the record, and a SECRET of 32 random
// bytes (libsodium's randombytes) in unpadded URL-safe base64. Only a digest of the secret is
// stored: BLAKE2b-256, unkeyed. A fast plain hash is enough for 256 random bits, which no one can
// search; a slow one would cost every request, and a key would be one more secret to keep beside
// the database without making the digests any harder to reverse. A presented secret's digest is
// compared with the stored one in constant time.

#include <optional>
#include <string>
#include <string_view>

#include "service/auth/SecretText.h"

namespace nimbrel::service {

struct IssuedSecret {
    SecretText text;     // the whole credential: shown once, never stored
    std::string id;      // the lookup part, not secret
    std::string digest;  // what the store keeps
};

struct PresentedSecret {
    std::string id;
    SecretText secret;
};

class SecretToken {
  public:
    static constexpr std::size_t kIdBytes = 12;
    static constexpr std::size_t kSecretBytes = 32;

    /// A new credential with `prefix` (letters, digits and '_', ending in '_').
    static IssuedSecret issue(std::string_view prefix);

    /// The parts of a presented credential, or nothing when it does not have this prefix and form.
    static std::optional<PresentedSecret> parse(std::string_view prefix, std::string_view text);

    /// The digest of a secret part, in hex.
    static std::string digest(std::string_view secret);

    /// True when `secret`'s digest is `storedDigest`, compared in constant time.
    static bool matches(const std::string& storedDigest, std::string_view secret);

    /// A value derived from a secret part by a keyed BLAKE2b-256 with `purpose` as the message, in
    /// unpadded URL-safe base64: the session's CSRF token, which thereby needs no storing.
    static SecretText derive(std::string_view secret, std::string_view purpose);

    /// True when two texts are equal, in time that depends only on their lengths.
    static bool equalInConstantTime(std::string_view a, std::string_view b);
};

}  // namespace nimbrel::service
