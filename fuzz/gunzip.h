// Every member of a gzip file inflated by zlib, for the fuzz programs that
// hold what the engine made against what the bytes say without it.
#pragma once

#include <optional>
#include <string>
#include <zlib.h>

namespace kqfuzz {

// Every gzip member's data in order, read by zlib; none when zlib fails.
inline std::optional<std::string> Gunzip(const std::string& bytes) {
    std::string out;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int status = Z_OK;
    while (status != Z_STREAM_END || (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B)) {
        if (status == Z_STREAM_END && inflateReset(&z) != Z_OK) break;
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if ((status != Z_OK && status != Z_STREAM_END) || out.size() > (64u << 20)) {
            inflateEnd(&z);
            return std::nullopt;
        }
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // cut off
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace kqfuzz
