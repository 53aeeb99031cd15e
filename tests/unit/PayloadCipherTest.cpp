/*
 * Checks the payload encryption from the bottom up: the MD5 digest, single AES blocks, key
 * derivation, then whole frames and the firmware version field. The lower layers are held against
 * fixed known answers. Frames are built byte by byte in handMadeFrame, enciphered by PayloadCipher
 * and opened again with referenceAes, which goes straight to OpenSSL, so an error shared by both
 * directions of the tested code still shows. A frame has a 36-byte header that stays readable and
 * a tail that is enciphered, with the kind byte in the header choosing between the built-in key
 * and the login key.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/settings/Settings.h"
#include "protocol/Md5.h"
#include "protocol/PayloadCipher.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using test::fromHex;
using Bytes = std::vector<std::uint8_t>;

// An AES-128 block operation straight from the crypto library, so the framing and the block
// order of the code under test are checked against something it did not produce.
Bytes referenceAes(const CipherKey& key, const Bytes& in, bool encipher) {
    // OpenSSL may write up to one block more than it was given; the spare room is cut off again by
    // the resize at the end.
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // AES-128 reads only the first 16 bytes of the 32-byte key.
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encipher ? 1 : 0);
    // Without this, enciphering would append a padding block and deciphering would try to strip
    // one. With it the input must be a multiple of 16 bytes, and 32 bytes in give 32 out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Fills the front of the key and leaves the rest zero. The text must not decode to more bytes than
// the key holds, as the copy is bounded by its source alone.
CipherKey keyFromHex(std::string_view hex16) {
    CipherKey key{};
    const Bytes b = fromHex(hex16);
    std::copy(b.begin(), b.end(), key.begin());
    return key;
}

TEST(Md5, Rfc1321TestSuite) {
    // The last text has 80 characters, more than MD5's 64-byte block, so it also covers input
    // spread over several blocks. The digests are compared as lower-case hex.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(toHex(md5(std::string_view(text))), digest) << text;
}

TEST(AesEcb, Fips197KnownAnswersBothWays) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& c : cases) {
        CipherKey key = keyFromHex(c.key);
        key.fill(0xA5);  // bytes 16..31 must have no effect
        const Bytes k = fromHex(c.key);
        std::copy(k.begin(), k.end(), key.begin());
        const Bytes plain = fromHex(c.plain);
        Bytes out(16);
        // The key length passed is the full 32, although the expected text is that of AES-128 with
        // the first 16 bytes.
        ASSERT_EQ(aesEcb(key.data(), 32, plain.data(), 16, out.data(), 16, true), AesStatus::Ok);
        EXPECT_EQ(out, fromHex(c.cipher));
        Bytes back(16);
        ASSERT_EQ(aesEcb(key.data(), 32, out.data(), 16, back.data(), 16, false), AesStatus::Ok);
        EXPECT_EQ(back, plain);
    }
}

TEST(AesEcb, RefusesBadArguments) {
    CipherKey key{};
    // Both buffers have room for 32 bytes, so it is the lengths passed below that are refused, not
    // the real sizes.
    Bytes in(32), out(32);
    EXPECT_EQ(aesEcb(nullptr, 32, in.data(), 16, out.data(), 16, true), AesStatus::MissingBuffer);
    EXPECT_EQ(aesEcb(key.data(), 32, in.data(), 15, out.data(), 16, true), AesStatus::BadLength);
    // The input is two whole blocks, but the stated output holds just one.
    EXPECT_EQ(aesEcb(key.data(), 32, in.data(), 32, out.data(), 16, true), AesStatus::BadLength);
    // A 16-byte key is refused even though 16 bytes are what the cipher uses: the length has to be
    // that of the whole key.
    EXPECT_EQ(aesEcb(key.data(), 16, in.data(), 16, out.data(), 16, true), AesStatus::BadKeyLength);
}

// Expected outputs come from a separate implementation of the key expansion written from the
// standard (its S-box computed from the field inverse), which reproduces the standard's own
// AES-256 expansion example when given round constant 1.
TEST(DeriveKey, KnownCases) {
    struct Case {
        const char* what;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"standard AES-256 example key, r = 9",
         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "aca35411b96925af921a8b5f1767fcdeefb09c1ad4d194cdf949846ef05d5b9a"},
        {"bytes 0, 15, 31 sum to 765, r = 5",
         "ff0102030405060708090a0b0c0d0eff101112131415161718191a1b1c1d1eff",
         "7b73149f7f761298777f18937b72166c31515543254443543d5d594f214047b0"},
        {"bytes 24..31 zero: tail repeats input 0..3 and 8..11",
         "101112131415161718191a1b1c1d1e1f20212223242526270000000000000000",
         "f3727170e7676767ff7e7d7ce363636331dad9d815ffffff1011121318191a1b"},
    };
    for (const auto& c : cases) {
        // The 0xEE fill makes any byte that deriveKey leaves unwritten stand out in the
        // comparison.
        Bytes out(32, 0xEE);
        EXPECT_EQ(deriveKey(fromHex(c.input), out), 0) << c.what;
        EXPECT_EQ(out, fromHex(c.output)) << c.what;
    }
}

// A failed derivation returns 1 and clears the output over its own length, so stale bytes do not
// stay behind to be used as a key. The first call has an input one byte short, the second a good
// input and an output of only 16 bytes.
TEST(DeriveKey, WrongLengthsLeaveZeroKey) {
    Bytes out(32, 0xEE);
    EXPECT_EQ(deriveKey(Bytes(31, 1), out), 1);
    EXPECT_EQ(out, Bytes(32, 0));
    Bytes shortOut(16, 0xEE);
    EXPECT_EQ(deriveKey(Bytes(32, 1), shortOut), 1);
    EXPECT_EQ(shortOut, Bytes(16, 0));
}

TEST(PayloadCipher, BuiltInKeyIsDerivedFromTheSeed) {
    const PayloadCipher cipher(Settings::defaultKeySeed());
    const CipherKey key = cipher.builtInKey();
    EXPECT_EQ(Bytes(key.begin(), key.end()),
              fromHex("1afb90ff689efcab07f190e06288c385cfa003a5ff923588bbf753e9ce9b27c8"));
    // setLoginKey has not been called on this cipher, so the login key still has its initial
    // value.
    EXPECT_EQ(cipher.loginKey(), CipherKey{});
}

TEST(PayloadCipher, TransformRefusesPartialBlocksWithZeroes) {
    const PayloadCipher cipher(Settings::defaultKeySeed());
    // One whole block and 4 bytes: the full block is not enciphered on its own, and the result
    // keeps the input's length.
    const Bytes data(20, 0x41);
    EXPECT_EQ(cipher.transform(data, cipher.builtInKey(), CipherMode::Encipher), Bytes(20, 0));
}

// A 46-byte command frame with the given tail length, written by hand.
Bytes handMadeFrame(std::uint8_t kind, std::uint32_t tailLength) {
    // The tail must be at least 10 bytes long, or the fields up to offset 45 would not fit and the
    // lengths computed below would wrap.
    Bytes f(36 + tailLength, 0);
    test::putBe16(f, 0, 1);
    test::putBe16(f, 2, 1);
    test::putBe32(f, 4, tailLength);
    test::putBe32(f, 16, 7);
    // The last header byte; encipherFrame picks the key by it.
    f[35] = kind;
    test::putBe16(f, 36, 2);
    // Counts what follows this section's own four bytes: 6 for a tail of 10, 8 for a tail of 12.
    test::putBe16(f, 38, static_cast<std::uint16_t>(tailLength - 4));
    test::putBe16(f, 40, 40);
    test::putBe16(f, 42, 1);
    // Counts the bytes from offset 46 on: none for a tail of 10, 2 for a tail of 12.
    test::putBe16(f, 44, static_cast<std::uint16_t>(tailLength - 10));
    // The values are not zero, so they cannot be mistaken for the zero padding that follows them
    // after enciphering.
    for (std::size_t i = 46; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
    return f;
}

TEST(PayloadCipher, FramePaddingForTailLengthsTenAndTwelve) {
    struct Case {
        std::uint32_t tail;
        // Zero bytes needed to bring the tail and a 4-byte section head to a whole block: 10 + 4 +
        // 2 and 12 + 4 + 0 both make 16.
        std::size_t fill;
    };
    for (const Case c : {Case{10, 2}, Case{12, 0}}) {
        PayloadCipher cipher(Settings::defaultKeySeed());
        const Bytes frame = handMadeFrame(5, c.tail);
        CipherKey material{};
        material.fill(0x33);
        cipher.setLoginKey(material);

        const auto sent = cipher.encipherFrame(frame);
        ASSERT_TRUE(sent);
        // A full block of zeroes comes on top of the fill, so the padding body is 18 or 16 bytes
        // and is there even when the tail already fits.
        const std::size_t padBody = c.fill + 16;
        // The 20 is the 4-byte section head and the extra block: 46 + 2 + 20 and 48 + 0 + 20 both
        // give 68.
        ASSERT_EQ(sent->size(), frame.size() + c.fill + 20) << c.tail;
        ASSERT_EQ(sent->size() - 36, 32u);  // both cases encipher two blocks

        // Clear header: cipher flag, one more section, grown tail.
        Bytes expectedClear(frame.begin(), frame.begin() + 36);
        test::putBe16(expectedClear, 0, 0x11);
        test::putBe16(expectedClear, 2, 2);
        // 10 + 4 + 18 and 12 + 4 + 16 both come to 32, the length of the enciphered part.
        test::putBe32(expectedClear, 4, static_cast<std::uint32_t>(c.tail + 4 + padBody));
        EXPECT_EQ(Bytes(sent->begin(), sent->begin() + 36), expectedClear);

        // Kind 5 uses the login key.
        const Bytes plain = referenceAes(cipher.loginKey(), Bytes(sent->begin() + 36, sent->end()), false);
        Bytes expectedPlain(frame.begin() + 36, frame.end());
        // The padding is a section of its own: type 0x0064, then its length in two bytes, the
        // upper one zero because the body is at most 18 bytes.
        expectedPlain.insert(expectedPlain.end(), {0x00, 0x64, 0x00, static_cast<std::uint8_t>(padBody)});
        expectedPlain.insert(expectedPlain.end(), padBody, 0);
        EXPECT_EQ(plain, expectedPlain) << c.tail;

        // And the receive path gives back the padded plaintext behind the clear header.
        const auto received = cipher.decipherReceive(*sent);
        ASSERT_TRUE(received);
        EXPECT_EQ(Bytes(received->begin() + 36, received->end()), expectedPlain);
    }
}

TEST(PayloadCipher, KindBelowFiveUsesBuiltInKey) {
    PayloadCipher cipher(Settings::defaultKeySeed());
    CipherKey material{};
    // A login key is set on purpose, so that a kind 2 frame enciphered with it would fail to open
    // below.
    material.fill(0x77);
    cipher.setLoginKey(material);
    const Bytes frame = handMadeFrame(2, 12);
    const auto sent = cipher.encipherFrame(frame);
    ASSERT_TRUE(sent);
    const Bytes plain = referenceAes(cipher.builtInKey(), Bytes(sent->begin() + 36, sent->end()), false);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 12), Bytes(frame.begin() + 36, frame.end()));
}

TEST(PayloadCipher, ReceiveOfPartialBlocksIsDropped) {
    const PayloadCipher cipher(Settings::defaultKeySeed());
    // 40 bytes behind the header are two and a half blocks, and 20 bytes do not even fill the
    // header. The 48 bytes in the last call are three blocks and pass, although the header there
    // is all zero.
    EXPECT_FALSE(cipher.decipherReceive(Bytes(36 + 40, 0)));
    EXPECT_FALSE(cipher.decipherReceive(Bytes(20, 0)));
    EXPECT_TRUE(cipher.decipherReceive(Bytes(36 + 48, 0)));
}

TEST(PayloadCipher, FrameShorterThanItsTailLengthIsRefused) {
    const PayloadCipher cipher(Settings::defaultKeySeed());
    Bytes frame = handMadeFrame(2, 12);
    // The header now claims a tail of 40, which needs 76 bytes, while the frame has 48.
    test::putBe32(frame, 4, 40);
    EXPECT_FALSE(cipher.encipherFrame(frame));
}

TEST(PayloadCipher, FirmwareVersionIsDecipheredSecondBlockFirst) {
    const PayloadCipher cipher(Settings::defaultKeySeed());
    const CipherKey key = cipher.builtInKey();
    const std::string version = "V2.6.4-build-20261214-r7";  // 24 characters and the NUL
    Bytes field(version.begin(), version.end());
    field.push_back(0);
    ASSERT_EQ(field.size(), 25u);

    // The device's order: bytes 0..15, then the overlapping bytes 9..24.
    Bytes first = referenceAes(key, Bytes(field.begin(), field.begin() + 16), true);
    std::copy(first.begin(), first.end(), field.begin());
    // Bytes 9..15 belong to both blocks, so they go in here already enciphered once. Undoing must
    // therefore begin with 9..24, which gives back the first block's output, and only then take
    // 0..15.
    Bytes second = referenceAes(key, Bytes(field.begin() + 9, field.end()), true);
    std::copy(second.begin(), second.end(), field.begin() + 9);

    const Bytes plain = cipher.transform(field, key, CipherMode::FirmwareVersion);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 24), version);
    // The returned text ends before the NUL, so it equals the 24 characters exactly.
    EXPECT_EQ(cipher.decipherFirmwareVersion(std::span<const std::uint8_t, 25>(field.data(), 25)), version);

    // Undoing the blocks in the device's order instead yields something else.
    Bytes wrong = field;
    // Bytes 9..15 are still enciphered twice at this point, so this block is not the one the first
    // step produced and deciphers to something else.
    Bytes a = referenceAes(key, Bytes(wrong.begin(), wrong.begin() + 16), false);
    std::copy(a.begin(), a.end(), wrong.begin());
    Bytes b = referenceAes(key, Bytes(wrong.begin() + 9, wrong.end()), false);
    std::copy(b.begin(), b.end(), wrong.begin() + 9);
    EXPECT_NE(std::string(wrong.begin(), wrong.begin() + 24), version);

    const auto deviceSide = cipher.encipherFirmwareVersion(version);
    EXPECT_EQ(Bytes(deviceSide.begin(), deviceSide.end()), field);
}

TEST(PayloadCipher, LoginKeyMaterialIsDigestOfPasswordThenChallenge) {
    // The two parts join to "abc"; challenge before password would give "cab" and another digest.
    const CipherKey material = PayloadCipher::loginKeyMaterial("ab", "c");
    Bytes expected = fromHex("900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")
    // The digest fills 16 bytes and the rest of the 32-byte key material is zero.
    expected.resize(32, 0);
    EXPECT_EQ(Bytes(material.begin(), material.end()), expected);
}

}  // namespace
}  // namespace nimbrel
