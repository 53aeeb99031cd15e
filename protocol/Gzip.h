#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

/// One gzip member (the .gz file format) holding `input`, at the best compression; nothing
/// when zlib fails.
std::optional<std::vector<std::uint8_t>> gzipCompress(std::span<const std::uint8_t> input);

}  // namespace nimbrel
