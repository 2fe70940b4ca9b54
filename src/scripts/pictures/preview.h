// Previews of pictures: a picture file decoded at a reduced size, turned upright and written as a
// JPEG that fits a square box. One interface with one implementation per system: Debian's decoders
// on Linux (preview_decoders.cpp), the Windows Imaging Component on Windows (preview_wic.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace scripts::pictures {

// Reads up to `size` bytes from `offset`: how many were read, 0 at the end, -1 on a read error.
// Called on the decoding thread only.
using ReadAt = std::function<std::ptrdiff_t(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// The file to decode; its format is read from its first bytes, never from its name.
struct PictureSource {
    ReadAt read_at;
    std::uint64_t size_bytes = 0;
};

// What one decode may cost, whatever the file claims; a picture past a limit is refused, not cut.
struct PreviewLimits {
    // Pixels of the whole picture, as its header states them: a header is a few bytes, its claim
    // may be billions. Above any camera's picture but a medium-format back's.
    std::uint64_t max_pixels = 100'000'000;
    // Memory that a decoder may hold for pixels it needs whole (a progressive JPEG's coefficients,
    // a lossless WebP, an interlaced PNG, a GIF frame); rows of pixels are apart from it and bound
    // by the widest side, 65,535 pixels.
    std::uint64_t max_decode_bytes = 96 << 20;
    // Formats whose decoder takes the whole file at once (WebP) are refused above this size.
    std::uint64_t max_whole_file_bytes = 64 << 20;
    // Work is checked against this between rows and scans, so a slow file ends with a refusal.
    std::chrono::milliseconds max_decode_time{10'000};
    // A progressive JPEG with more scans than this is refused: real ones have about ten, a hostile
    // one thousands, each a pass over the whole picture.
    int max_jpeg_scans = 100;
    int jpeg_quality = 82;
};

enum class PreviewOutcome {
    made,       // `jpeg` holds the preview
    unreadable, // not a picture in a format we decode, or damaged beyond its header
    too_large,  // its size or the memory its decoding needs passes a limit
    too_slow,   // decoding passed max_decode_time
    read_failed // the file could not be read
};

struct Preview {
    PreviewOutcome outcome = PreviewOutcome::unreadable;
    std::string jpeg;
    int width = 0; // of the preview, upright
    int height = 0;
    std::string reason; // when not made: why, for the log
};

// Decodes `source` and writes it as a JPEG whose long side is at most `box_pixels` (a smaller
// picture keeps its size), upright by its EXIF orientation (JPEG), transparent parts on white.
// Colour profiles are dropped, not applied: pixels are taken as sRGB, and the preview carries no
// profile. Runs on the calling thread, with one thread of work; blocks for at most about
// max_decode_time plus the reads.
Preview make_preview(const PictureSource& source, int box_pixels, const PreviewLimits& limits);

} // namespace scripts::pictures
