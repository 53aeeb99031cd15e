/*
 * Compresses a whole buffer with a single deflate call and no loop, which works because the output
 * is sized for the worst case beforehand.
 */
#include "protocol/Gzip.h"

#include <zlib.h>

namespace nimbrel {

std::optional<std::vector<std::uint8_t>> gzipCompress(std::span<const std::uint8_t> input) {
    z_stream stream{};
    // 15 + 16: a gzip wrapper, as a gzip file written with level 9 has.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> output(deflateBound(&stream, static_cast<uLong>(input.size())) + 32);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    // Z_OK here would mean the output filled up before the gzip trailer was written, so only
    // Z_STREAM_END counts as success.
    if (status != Z_STREAM_END) return std::nullopt;
    return output;
}

}  // namespace nimbrel
