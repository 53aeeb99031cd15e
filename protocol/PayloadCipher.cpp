#include "protocol/PayloadCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "protocol/ByteOrder.h"
#include "protocol/FrameHeader.h"
#include "protocol/Md5.h"

namespace nimbrel {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kKeySize = 32;

constexpr std::array<std::uint8_t, 256> kSBox = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Round-constant words Rcon[1..10]; index 0 is unused so the table reads as the standard's.
constexpr std::array<std::uint32_t, 11> kRcon = {0x00000000, 0x01000000, 0x02000000, 0x04000000,
                                                 0x08000000, 0x10000000, 0x20000000, 0x40000000,
                                                 0x80000000, 0x1b000000, 0x36000000};

// Replaces each of the four bytes through kSBox and keeps its position in the word.
std::uint32_t subWord(std::uint32_t w) {
    return (std::uint32_t{kSBox[w >> 24]} << 24) | (std::uint32_t{kSBox[(w >> 16) & 0xff]} << 16) |
           (std::uint32_t{kSBox[(w >> 8) & 0xff]} << 8) | kSBox[w & 0xff];
}

std::uint32_t rotWord(std::uint32_t w) {
    return (w << 8) | (w >> 24);
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

CipherKey shippedKeySeed() {
    constexpr std::string_view kSeed = "NimbrelToolKeySeed-2026-Default!";
    // The text must fill the key exactly; a string_view built from a literal leaves out the
    // terminating NUL, so size() counts the characters alone.
    static_assert(kSeed.size() == std::tuple_size_v<CipherKey>);
    CipherKey key{};
    std::copy(kSeed.begin(), kSeed.end(), key.begin());
    return key;
}

int deriveKey(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    // Cleared before the length check, so a refused call leaves zeros. The input is read after
    // this, so the two spans must not overlap.
    std::fill(output.begin(), output.end(), 0);
    if (input.size() != kKeySize || output.size() != kKeySize) return 1;

    // Words 0..7 hold the input and words 8..15 become the output; each new word depends on the
    // one before it, so the order of the assignments is fixed.
    std::array<std::uint32_t, 16> w{};
    for (std::size_t i = 0; i < 8; ++i) w[i] = readBe32(input.data() + 4 * i);
    // The input itself picks the round constant. Bytes 200, 100 and 7 add up to 307, so r is 7 and
    // kRcon[8] is used; r + 1 stays within 1..10, clear of the unused entry. The sum is unsigned
    // int, so it does not wrap at 256.
    const unsigned r = (unsigned{input[0]} + input[15] + input[31]) % 10;
    w[8] = w[0] ^ subWord(rotWord(w[7])) ^ kRcon[r + 1];
    w[9] = w[1] ^ w[8];
    w[10] = w[2] ^ w[9];
    w[11] = w[3] ^ w[10];
    // The fifth word goes through the S-box without rotation or round constant, as in the AES-256
    // key expansion.
    w[12] = w[4] ^ subWord(w[11]);
    w[13] = w[5] ^ w[12];
    w[14] = w[6] ^ w[13];
    w[15] = w[7] ^ w[14];
    for (std::size_t i = 0; i < 8; ++i) writeBe32(output.data() + 4 * i, w[8 + i]);

    // When the last 8 input bytes are zero, output bytes 24..27 are taken from input bytes 0..3
    // and 28..31 from input bytes 8..11. Material from loginKeyMaterial always lands here, since
    // an MD5 digest fills only its first 16 bytes. aesEcb reads key bytes 0..15, so this shows in
    // the derived key but not in the ciphertext.
    if (std::all_of(input.begin() + 24, input.end(), [](std::uint8_t b) { return b == 0; })) {
        std::copy_n(input.begin(), 4, output.begin() + 24);
        std::copy_n(input.begin() + 8, 4, output.begin() + 28);
    }
    return 0;
}

AesStatus aesEcb(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* input, std::size_t count,
                 std::uint8_t* output, std::size_t outputLength, bool encipher) {
    if (key == nullptr || input == nullptr || output == nullptr) return AesStatus::MissingBuffer;
    if (count % kBlock != 0 || outputLength < count) return AesStatus::BadLength;
    if (keyLength != kKeySize) return AesStatus::BadKeyLength;
    if (count == 0) return AesStatus::Ok;

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finalProduced = 0;
    const bool ok =
        ctx &&
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encipher ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), output, &produced, input, static_cast<int>(count)) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), output + produced, &finalProduced) == 1 &&
        static_cast<std::size_t>(produced + finalProduced) == count;
    if (!ok) {
        std::fill_n(output, count, 0);
        return AesStatus::MissingBuffer;
    }
    return AesStatus::Ok;
}

namespace {

CipherKey derivedKey(const CipherKey& material) {
    CipherKey key{};
    deriveKey(material, key);
    return key;
}

}  // namespace

PayloadCipher::PayloadCipher(const CipherKey& keySeed) : builtInKey_(derivedKey(keySeed)) {}

void PayloadCipher::setLoginKey(std::span<const std::uint8_t> material) {
    // Held during the derivation as well, because deriveKey writes straight into loginKey_ and a
    // reader must not copy a half-written key.
    MutexLock guard(loginKeyMutex_);
    deriveKey(material, loginKey_);
}

CipherKey PayloadCipher::loginKeyMaterial(std::string_view password, std::string_view challenge) {
    std::string joined;
    joined.reserve(password.size() + challenge.size());
    // Password first, challenge second, with nothing between them; another order gives another
    // key.
    joined.append(password).append(challenge);
    const Md5Digest digest = md5(joined);
    CipherKey material{};
    std::copy(digest.begin(), digest.end(), material.begin());
    return material;
}

// Returns a copy, so the lock is released before the caller starts to encipher.
CipherKey PayloadCipher::loginKey() const {
    MutexLock guard(loginKeyMutex_);
    return loginKey_;
}

CipherKey PayloadCipher::builtInKey() const {
    return builtInKey_;
}

CipherKey PayloadCipher::keyForKind(std::uint8_t kind) const {
    // Kinds 0 to 4 use the built-in key, which is const and needs no lock; from 5 on the login key
    // applies.
    return kind < 5 ? builtInKey_ : loginKey();
}

std::vector<std::uint8_t> PayloadCipher::transform(std::span<const std::uint8_t> data, const CipherKey& key,
                                                   CipherMode mode) const {
    std::vector<std::uint8_t> out(data.size(), 0);
    if (mode == CipherMode::FirmwareVersion) {
        // A field of another length comes back as zeros of that same length.
        if (data.size() != kFirmwareVersionFieldSize) return out;
        std::copy(data.begin(), data.end(), out.begin());
        // The device enciphers the first block, then the second block that overlaps it in bytes
        // 9..15, so deciphering must undo the second block first.
        std::array<std::uint8_t, kBlock> block{};
        // The field is 25 bytes and a block is 16, so the blocks cover bytes 0..15 and 9..24.
        aesEcb(key.data(), key.size(), out.data() + 9, kBlock, block.data(), block.size(), false);
        std::copy(block.begin(), block.end(), out.begin() + 9);
        aesEcb(key.data(), key.size(), out.data(), kBlock, block.data(), block.size(), false);
        std::copy(block.begin(), block.end(), out.begin());
        return out;
    }
    if (aesEcb(key.data(), key.size(), data.data(), data.size(), out.data(), out.size(),
               mode == CipherMode::Encipher) != AesStatus::Ok) {
        std::fill(out.begin(), out.end(), 0);
    }
    return out;
}

std::string PayloadCipher::decipherFirmwareVersion(
    std::span<const std::uint8_t, kFirmwareVersionFieldSize> field) const {
    const std::vector<std::uint8_t> plain = transform(field, builtInKey(), CipherMode::FirmwareVersion);
    // Without a NUL the search ends at plain.end(), and all 25 bytes become the text.
    const auto nul = std::find(plain.begin(), plain.end(), 0);
    return std::string(plain.begin(), nul);
}

std::array<std::uint8_t, kFirmwareVersionFieldSize> PayloadCipher::encipherFirmwareVersion(
    std::string_view version) const {
    std::array<std::uint8_t, kFirmwareVersionFieldSize> field{};
    // At most 24 characters are copied, so a version of 30 is cut to 24 and the last byte stays
    // zero as the terminator decipherFirmwareVersion looks for.
    std::memcpy(field.data(), version.data(), std::min(version.size(), field.size() - 1));
    const CipherKey& key = builtInKey_;
    std::array<std::uint8_t, kBlock> block{};
    aesEcb(key.data(), key.size(), field.data(), kBlock, block.data(), block.size(), true);
    std::copy(block.begin(), block.end(), field.begin());
    // Bytes 9..15 of the input are already enciphered at this point, so the first block must be
    // back in the field before this call.
    aesEcb(key.data(), key.size(), field.data() + 9, kBlock, block.data(), block.size(), true);
    std::copy(block.begin(), block.end(), field.begin() + 9);
    return field;
}

std::optional<std::vector<std::uint8_t>> PayloadCipher::encipherFrame(
    std::span<const std::uint8_t> frame) const {
    if (frame.size() < kFrameHeaderSize) return std::nullopt;
    const std::uint32_t tail = readBe32(frame.data() + wire::kTailLength);
    if (tail > frame.size() - kClearHeaderSize) return std::nullopt;

    const std::size_t fill = (kBlock - (tail + 4) % kBlock) % kBlock;
    const std::size_t paddingBody = fill + kBlock;
    const std::size_t newTail = tail + 4 + paddingBody;

    std::vector<std::uint8_t> plain(kClearHeaderSize + newTail, 0);
    std::copy_n(frame.begin(), kClearHeaderSize + tail, plain.begin());
    std::uint8_t* padding = plain.data() + kClearHeaderSize + tail;
    writeBe16(padding, kPaddingSectionGroup);
    writeBe16(padding + 2, static_cast<std::uint16_t>(paddingBody));

    writeBe16(plain.data() + wire::kFlags, readBe16(plain.data() + wire::kFlags) | kCipherFlag);
    writeBe32(plain.data() + wire::kTailLength, static_cast<std::uint32_t>(newTail));
    writeBe16(plain.data() + wire::kSectionCount,
              static_cast<std::uint16_t>(readBe16(plain.data() + wire::kSectionCount) + 1));

    const std::vector<std::uint8_t> body = transform(std::span(plain).subspan(kClearHeaderSize),
                                                     keyForKind(plain[wire::kKind]), CipherMode::Encipher);
    std::copy(body.begin(), body.end(), plain.begin() + kClearHeaderSize);
    return plain;
}

std::optional<std::vector<std::uint8_t>> PayloadCipher::decipherReceive(
    std::span<const std::uint8_t> received) const {
    // A frame of exactly the clear header passes, with no blocks to decipher.
    if (received.size() < kClearHeaderSize || (received.size() - kClearHeaderSize) % kBlock != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(received.begin(), received.end());
    // The kind can be read before deciphering because it lies in the clear header.
    const std::vector<std::uint8_t> body = transform(received.subspan(kClearHeaderSize),
                                                     keyForKind(received[wire::kKind]), CipherMode::Decipher);
    std::copy(body.begin(), body.end(), out.begin() + kClearHeaderSize);
    return out;
}

}  // namespace nimbrel
