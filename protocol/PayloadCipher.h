#pragma once
// The per-device cipher of command frame bodies and of the discovery answer's firmware version:
// AES-128 in ECB mode under keys made by one step of the AES-256 key expansion.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "protocol/FrameHeader.h"

namespace nimbrel {

using CipherKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kFirmwareVersionFieldSize = 25;
/// Group value that marks the padding section of an enciphered frame.
inline constexpr std::uint16_t kPaddingSectionGroup = 100;
/// Capability bit of devices that encipher their command traffic.
inline constexpr std::uint16_t kCipherFlag = capability::kCipher;

/// Result codes of `aesEcb`.
enum class AesStatus : int { Ok = 0, MissingBuffer = 2, BadLength = 3, BadKeyLength = 4 };

/// The key seed devices ship with: the material of the built-in key.
CipherKey shippedKeySeed();

/// Derives a 32-byte key from 32 bytes of material. Returns 1 (and leaves `output` zero, as far as
/// it is there) when either span is not 32 bytes long, 0 otherwise.
int deriveKey(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

/// AES-128 ECB over `count` bytes, block by block, with key bytes 0..15 (the key must be 32 bytes
/// long; bytes 16..31 have no effect). No padding, no chaining.
AesStatus aesEcb(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* input, std::size_t count,
                 std::uint8_t* output, std::size_t outputLength, bool encipher);

enum class CipherMode : int { Encipher = 0, Decipher = 1, FirmwareVersion = 2 };

class PayloadCipher {
  public:
    explicit PayloadCipher(const CipherKey& keySeed);

    PayloadCipher(const PayloadCipher&) = delete;
    PayloadCipher& operator=(const PayloadCipher&) = delete;

    /// Replaces the login key with one derived from `material` (32 bytes).
    void setLoginKey(std::span<const std::uint8_t> material);
    /// The login key material of a device that enciphers: MD5 of password then challenge text.
    static CipherKey loginKeyMaterial(std::string_view password, std::string_view challenge);

    CipherKey loginKey() const;
    CipherKey builtInKey() const;

    /// Modes 0 and 1: `data.size()` must be a multiple of 16, else the result is all zero.
    /// Mode 2: `data` is the 25-byte firmware-version field, deciphered second block first.
    std::vector<std::uint8_t> transform(std::span<const std::uint8_t> data, const CipherKey& key,
                                        CipherMode mode) const;

    /// Deciphers the firmware-version field of a discovery answer and returns it as text (up to
    /// its first NUL).
    std::string decipherFirmwareVersion(std::span<const std::uint8_t, kFirmwareVersionFieldSize> field) const;
    /// The device's side of the above: first block first, then the overlapping second block.
    std::array<std::uint8_t, kFirmwareVersionFieldSize> encipherFirmwareVersion(
        std::string_view version) const;

    /// Enciphers a complete frame (network order, `sequence` set): appends the padding section,
    /// grows the header and enciphers every byte after offset 36 with the key of the frame's kind.
    /// Nothing when the frame is shorter than its header or than its `tailLength` says.
    std::optional<std::vector<std::uint8_t>> encipherFrame(std::span<const std::uint8_t> frame) const;

    /// Deciphers one received enciphered frame; nothing when the bytes after offset 36 are not a
    /// whole number of blocks. The 36 clear header bytes are kept.
    std::optional<std::vector<std::uint8_t>> decipherReceive(std::span<const std::uint8_t> received) const;

  private:
    CipherKey keyForKind(std::uint8_t kind) const;

    const CipherKey builtInKey_;
    // Replaced by the login on the worker thread while other threads encipher and decipher.
    mutable Mutex loginKeyMutex_;
    CipherKey loginKey_ NIMBREL_GUARDED_BY(loginKeyMutex_) = {};
};

}  // namespace nimbrel
