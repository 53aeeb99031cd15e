/*
 * Packs a configuration into the module's container and takes a received container apart again.
 * Packing compresses, checks the compressed size, then frames; the word sum is written last
 * because it covers the padding too. Unpacking checks the size, the length field and the word sum
 * before it inflates anything. Either direction hands back no data when it sets an error.
 */
#include "protocol/ModuleContainer.h"

#include <zlib.h>

#include <algorithm>

#include "protocol/Gzip.h"

namespace nimbrel {
namespace {

std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void writeLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ModuleError sizeError() {
    return {252, "Incorrect file size !"};
}

/// Inflates gzip members one after another, as a gzip file reader does; bytes after the last
/// member that do not start another one are the container's padding.
std::optional<ModuleError> gzipDecompress(std::span<const std::uint8_t> input,
                                          std::vector<std::uint8_t>& output) {
    const ModuleError broken{258, "Uncompress fail!"};
    z_stream stream{};
    // 15 + 16 selects the largest window and makes zlib accept only the gzip wrapper, so a bare
    // zlib or raw deflate body ends as broken.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return broken;
    std::size_t used = 0;
    std::uint8_t chunk[16384];
    std::optional<ModuleError> error;
    bool anyMember = false;
    while (!error) {
        if (anyMember) {
            // The first member is tried without this test, so a body that is not gzip fails, while
            // the zero bytes after the last member simply end the loop.
            if (input.size() - used < 2 || input[used] != 0x1f || input[used + 1] != 0x8b) break;
            inflateReset(&stream);
        }
        stream.next_in = const_cast<Bytef*>(input.data() + used);
        stream.avail_in = static_cast<uInt>(input.size() - used);
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = sizeof chunk - stream.avail_out;
            // Tested before the chunk is appended, so output never grows past the limit, however
            // far a small body expands.
            if (output.size() + produced > kConfigurationLimit) {
                error = ModuleError{261, "File size error!"};
                break;
            }
            output.insert(output.end(), chunk, chunk + produced);
            if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && produced == 0)) {
                status = Z_DATA_ERROR;  // the body ends inside the compressed stream
            }
        }
        if (error) break;
        if (status != Z_STREAM_END) {
            error = broken;
            break;
        }
        anyMember = true;
        used = input.size() - stream.avail_in;
    }
    inflateEnd(&stream);
    return error;
}

}  // namespace

std::uint32_t wordSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t at = 0;
    for (; at + 4 <= bytes.size(); at += 4) sum += readLe32(bytes, at);
    // The 0 to 3 bytes left over form one more word: 01 00 00 00 02 gives 1 + 2 = 3.
    std::uint32_t tail = 0;
    for (std::size_t i = 0; at + i < bytes.size(); ++i)
        tail |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return sum + tail;
}

std::vector<std::uint8_t> frameContainer(std::span<const std::uint8_t> compressed) {
    // Always 1 to 4 zero bytes: a length that is already whole words still gets four.
    const std::size_t padded = compressed.size() + 4 - compressed.size() % 4;
    // 10 compressed bytes become 12, and 8 also become 12; the zero fill supplies the padding and
    // the header bytes not set below.
    std::vector<std::uint8_t> container(kContainerHeaderSize + padded, 0);
    std::copy(compressed.begin(), compressed.end(), container.begin() + kContainerHeaderSize);
    writeLe32(container, 0, static_cast<std::uint32_t>(padded));
    writeLe32(container, 4, kContainerHeaderSize);
    container[8] = 'Z';
    container[9] = 'R';
    container[10] = 'N';
    container[11] = 'S';
    writeLe32(container, 12, wordSum(std::span(container).subspan(kContainerHeaderSize)));
    return container;
}

PackedConfiguration packConfiguration(std::span<const std::uint8_t> configuration) {
    if (configuration.empty()) return {{}, sizeError()};
    auto compressed = gzipCompress(configuration);
    if (!compressed) return {{}, ModuleError{259, "Compress fail!"}};
    // The longest body let through is 65504 bytes; it is padded to 65508 and makes a container of
    // 65540, which is kContainerLimit.
    if (compressed->size() >= kCompressedLimit) return {{}, kConfigurationSizeError};
    return {frameContainer(*compressed), std::nullopt};
}

UnpackedConfiguration unpackConfiguration(std::span<const std::uint8_t> received) {
    if (received.empty()) return {{}, ModuleError{252, "File size is zero!"}};
    if (received.size() < kContainerHeaderSize) return {{}, sizeError()};
    const std::uint32_t length = readLe32(received, 0);
    // The size test above keeps this subtraction from wrapping. Bytes past the payload are
    // accepted and ignored.
    if (length > received.size() - kContainerHeaderSize) return {{}, sizeError()};
    const auto payload = received.subspan(kContainerHeaderSize, length);
    if (wordSum(payload) != readLe32(received, 12)) return {{}, ModuleError{253, "File check sum error!"}};
    UnpackedConfiguration result;
    result.error = gzipDecompress(payload, result.configuration);
    // Output inflated before the failure is already in the vector and must not pass for a whole
    // configuration.
    if (result.error) result.configuration.clear();
    return result;
}

}  // namespace nimbrel
