#pragma once
// The firmware file of an upgrade, checked before any device is contacted: it must exist, be a
// readable regular file and be smaller than 2 GiB (devices take the size as a signed 32-bit number).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

struct FirmwareFile {
    std::filesystem::path path;
    std::uint32_t size = 0;

    static constexpr std::uint64_t kSizeLimit = 0x80000000ULL;  // 2 GiB, refused

    /// The file, or the reason it is refused in `problem`.
    static std::optional<FirmwareFile> check(const std::filesystem::path& path, std::string& problem);
    /// Lower-case hexadecimal MD5 of the file; nothing when it cannot be read whole.
    std::optional<std::string> md5Hex() const;
};

}  // namespace nimbrel
