// gzip streams read back by zlib, an implementation independent of the one that wrote them.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// What `compressed` decodes to, as far as it goes; with `is_whole`, whether the stream ended with
// its trailer right at the end of `compressed`. Absent when the bytes are not gzip.
struct Gunzipped {
    std::string text;
    bool is_whole = false;
};

inline std::optional<Gunzipped> gunzip(std::string_view compressed) {
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer, not zlib's.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    Gunzipped result;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char out[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof out;
        status = inflate(&stream, Z_SYNC_FLUSH);
        result.text.append(out, sizeof out - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // all input taken, the stream not ended
    }
    const bool is_ended = status == Z_STREAM_END;
    inflateEnd(&stream);
    if (!is_ended && status != Z_BUF_ERROR && status != Z_OK)
        return std::nullopt;
    result.is_whole = is_ended && stream.avail_in == 0;
    return result;
}

} // namespace test_support
