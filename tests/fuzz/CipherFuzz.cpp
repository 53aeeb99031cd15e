// The payload cipher: every round trip gives back what went in, and deciphering bytes from the
// network never reads or writes outside them.
//
// Input: key seed (32 bytes), login key material (32 bytes), then the data.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocol/ByteOrder.h"
#include "protocol/FrameHeader.h"
#include "protocol/PayloadCipher.h"

namespace {

using namespace nimbrel;

void blockRoundTrip(const PayloadCipher& cipher, std::span<const std::uint8_t> data, const CipherKey& key) {
    const auto whole = data.first(data.size() - data.size() % 16);
    const auto sealed = cipher.transform(whole, key, CipherMode::Encipher);
    FUZZ_CHECK(sealed.size() == whole.size());
    const auto opened = cipher.transform(sealed, key, CipherMode::Decipher);
    FUZZ_CHECK(std::equal(opened.begin(), opened.end(), whole.begin(), whole.end()));
}

void firmwareRoundTrip(const PayloadCipher& cipher, std::span<const std::uint8_t> data) {
    std::string version = std::string(fuzz::text(data.first(std::min<std::size_t>(data.size(), 24))));
    version = version.substr(0, version.find('\0'));
    const auto field = cipher.encipherFirmwareVersion(version);
    FUZZ_CHECK(cipher.decipherFirmwareVersion(field) == version);
}

void frameRoundTrip(const PayloadCipher& cipher, std::span<const std::uint8_t> data) {
    if (data.size() < kFrameHeaderSize) return;
    // A frame whose tail length fits it, as the tool's builders make them.
    std::vector<std::uint8_t> frame(data.begin(), data.end());
    const std::uint32_t tail =
        readBe32(frame.data() + wire::kTailLength) % (frame.size() - kClearHeaderSize + 1);
    writeBe32(frame.data() + wire::kTailLength, tail);
    const auto sealed = cipher.encipherFrame(frame);
    FUZZ_CHECK(sealed.has_value());
    FUZZ_CHECK((sealed->size() - kClearHeaderSize) % 16 == 0);
    const auto opened = cipher.decipherReceive(*sealed);
    FUZZ_CHECK(opened.has_value());
    const std::size_t kept = kClearHeaderSize + tail;
    FUZZ_CHECK(std::equal(frame.begin() + wire::kKind, frame.begin() + static_cast<std::ptrdiff_t>(kept),
                          opened->begin() + wire::kKind));
    FUZZ_CHECK(readBe32(opened->data() + wire::kTailLength) == opened->size() - kClearHeaderSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    CipherKey seed{};
    const auto seedBytes = in.bytes(seed.size());
    std::copy(seedBytes.begin(), seedBytes.end(), seed.begin());
    const auto material = in.bytes(32);
    const auto rest = in.rest();

    PayloadCipher cipher(seed);
    cipher.setLoginKey(material);  // short material is refused and leaves a zero key

    blockRoundTrip(cipher, rest, cipher.builtInKey());
    blockRoundTrip(cipher, rest, cipher.loginKey());
    firmwareRoundTrip(cipher, rest);
    frameRoundTrip(cipher, rest);
    (void)cipher.decipherReceive(rest);
    (void)cipher.transform(rest, cipher.loginKey(), CipherMode::Decipher);
    std::array<std::uint8_t, 32> derived{};
    (void)deriveKey(rest, derived);
    return 0;
}
