/*
 * Returns fixed 32-byte defaults for the key and the password mask table.
 */
#include "engine/Settings.h"

#include <algorithm>
#include <string_view>

namespace nimbrel {

CipherKey Settings::defaultKeySeed() {
    constexpr std::string_view kSeed = "NimbrelToolKeySeed-2026-Default!";
    // The copy's length comes from the text alone, so this stops a changed text from overrunning
    // or only partly filling the key.
    static_assert(kSeed.size() == 32);
    CipherKey key{};
    std::copy(kSeed.begin(), kSeed.end(), key.begin());
    return key;
}

PasswordMaskTable Settings::defaultPasswordMaskTable() {
    return {0x86, 0xF9, 0x02, 0x0F, 0x3D, 0xFF, 0x27, 0x36, 0x12, 0x90, 0x4C, 0xC0, 0x8B, 0xE1, 0xFF, 0xE2,
            0x0C, 0x95, 0x18, 0xBF, 0x28, 0x55, 0xC7, 0xD4, 0xE0, 0x12, 0x1F, 0x9D, 0x6F, 0xA1, 0x18, 0x5C};
}

}  // namespace nimbrel
