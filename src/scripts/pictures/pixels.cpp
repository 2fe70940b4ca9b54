// Pixel work that does not differ by system: formats, sizes, shrinking, white behind, orientation.
#include "scripts/pictures/pixels.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace scripts::pictures {

// Reads `source` in chunks at growing offsets until the `size_bytes` measured beforehand are in. A
// failed read gives nullopt, and a read of zero ends early with the bytes read so far. Bytes past
// the measured size are never read, and a size of 0 gives an empty vector without calling read_at.
std::optional<std::vector<unsigned char>> read_whole_file(const PictureSource& source) {
    std::vector<unsigned char> file(static_cast<std::size_t>(source.size_bytes));
    std::size_t have = 0;
    while (have < file.size()) {
        const std::ptrdiff_t got = source.read_at(have, file.data() + have, file.size() - have);
        if (got < 0)
            return std::nullopt;
        // Shorter than measured: what is there.
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    file.resize(have);
    return file;
}

PictureFormat picture_format_of(const unsigned char* head, std::size_t size) {
    // Checks the length before comparing, so a head shorter than a signature never matches it, and
    // a short head gives unknown.
    const auto starts_with = [&](std::string_view magic, std::size_t at = 0) {
        return size >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
    };
    if (starts_with("\xFF\xD8\xFF"))
        return PictureFormat::jpeg;
    if (starts_with("\x89PNG\r\n\x1A\n"))
        return PictureFormat::png;
    if (starts_with("GIF87a") || starts_with("GIF89a"))
        return PictureFormat::gif;
    // The four bytes between the two WebP tags are skipped, because they vary from file to file.
    if (starts_with("RIFF") && starts_with("WEBP", 8))
        return PictureFormat::webp;
    return PictureFormat::unknown;
}

// Reads the sides that the header claims, as width then height, without decoding the picture;
// `head` must hold `size` bytes. nullopt means the header was too short or not understood.
std::optional<PixelSize> claimed_size_of(const unsigned char* head, std::size_t size) {
    const auto big16 = [&](std::size_t at) { return head[at] << 8 | head[at + 1]; };
    const auto little16 = [&](std::size_t at) { return head[at] | head[at + 1] << 8; };
    const auto little24 = [&](std::size_t at) { return little16(at) | head[at + 2] << 16; };
    switch (picture_format_of(head, size)) {
    case PictureFormat::jpeg:
        // Marker segments up to the frame header (SOF0 to SOF15 but DHT, JPG and DAC).
        for (std::size_t at = 2; at + 9 <= size;) {
            if (head[at] != 0xFF)
                return std::nullopt;
            const int marker = head[at + 1];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                return PixelSize{big16(at + 7), big16(at + 5)};
            // The segment length counts its own two bytes but not the marker. For example, an FF
            // E0 segment at 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
            at += 2 + static_cast<std::size_t>(big16(at + 2));
        }
        return std::nullopt;
    case PictureFormat::png:
        if (size < 24)
            return std::nullopt;
        // Sides past 2^31 are invalid; their top byte would make the int negative.
        if (head[16] > 0x7F || head[20] > 0x7F)
            return PixelSize{-1, -1};
        // The IHDR width and height are big-endian 32-bit values at 16 and 20, built here from two
        // 16-bit halves each.
        return PixelSize{big16(16) << 16 | big16(18), big16(20) << 16 | big16(22)};
    case PictureFormat::gif:
        return size < 10 ? std::nullopt : std::optional<PixelSize>(PixelSize{little16(6), little16(8)});
    case PictureFormat::webp:
        if (size >= 30 && std::memcmp(head + 12, "VP8X", 4) == 0)
            return PixelSize{little24(24) + 1, little24(27) + 1};
        if (size >= 25 && std::memcmp(head + 12, "VP8L", 4) == 0)
            return PixelSize{(little16(21) & 0x3FFF) + 1, ((little24(22) >> 6) & 0x3FFF) + 1};
        if (size >= 30 && std::memcmp(head + 12, "VP8 ", 4) == 0)
            return PixelSize{little16(26) & 0x3FFF, little16(28) & 0x3FFF};
        return std::nullopt;
    case PictureFormat::unknown:
        break;
    }
    return std::nullopt;
}

// Scales the longer side to the box and keeps the aspect ratio, rounding to nearest with at least
// 1. For example, 4000×3000 in a box of 1000 gives 1000 × (3000·1000 + 2000)/4000 = 750. Zero
// sides and boxes count as 1, and a picture that fits is returned unchanged.
PixelSize fit_in_box(std::uint64_t width, std::uint64_t height, int box_pixels) {
    const auto box = static_cast<std::uint64_t>(std::max(box_pixels, 1));
    width = std::max<std::uint64_t>(width, 1);
    height = std::max<std::uint64_t>(height, 1);
    if (width <= box && height <= box)
        return {static_cast<int>(width), static_cast<int>(height)};
    const auto rounded = [](std::uint64_t numerator, std::uint64_t denominator) {
        return static_cast<int>(std::max<std::uint64_t>((numerator + denominator / 2) / denominator, 1));
    };
    if (width >= height)
        return {static_cast<int>(box), rounded(height * box, width)};
    return {rounded(width * box, height), static_cast<int>(box)};
}

RowShrinker::RowShrinker(int in_width, int in_height, PixelSize out)
    : in_width_(in_width), in_height_(in_height), out_{out.width, out.height, {}},
      out_column_of_(static_cast<std::size_t>(in_width)), per_column_(static_cast<std::size_t>(out.width)),
      sums_(static_cast<std::size_t>(out.width) * 3) {
    // Starts white, so any output pixel that no input reaches stays white.
    out_.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3, 255);
    for (int x = 0; x < in_width; ++x) {
        // This maps each input column to an output column and counts the inputs per column. For
        // example, 5 in and 2 out gives 0,0,0,1,1, so the counts are 3 and 2. The product is
        // 64-bit so that wide pictures do not overflow.
        const auto column = static_cast<int>(static_cast<std::int64_t>(x) * out.width / in_width);
        out_column_of_[static_cast<std::size_t>(x)] = column;
        ++per_column_[static_cast<std::size_t>(column)];
    }
}

// Rows must come top to bottom, each in_width RGB triples. Rows beyond in_height are ignored, and
// the last row flushes by itself.
void RowShrinker::add_row(const unsigned char* rgb) {
    if (next_in_row_ >= in_height_)
        return;
    const auto row = static_cast<int>(static_cast<std::int64_t>(next_in_row_) * out_.height / in_height_);
    // When a row maps to a new output row, the sums gathered for the previous one are written out
    // first.
    if (row != gathering_row_) {
        flush_row();
        gathering_row_ = row;
    }
    std::uint64_t* sums = sums_.data();
    for (int x = 0; x < in_width_; ++x) {
        std::uint64_t* sum =
            sums + static_cast<std::ptrdiff_t>(out_column_of_[static_cast<std::size_t>(x)]) * 3;
        sum[0] += rgb[0];
        sum[1] += rgb[1];
        sum[2] += rgb[2];
        rgb += 3;
    }
    ++rows_gathered_;
    if (++next_in_row_ == in_height_)
        flush_row();
}

void RowShrinker::flush_row() {
    if (rows_gathered_ == 0)
        return;
    unsigned char* out = out_.pixels.data() +
                         static_cast<std::size_t>(gathering_row_) * static_cast<std::size_t>(out_.width) * 3;
    for (std::size_t column = 0; column < per_column_.size(); ++column) {
        // The divisor is the number of input samples that fell into this output pixel. It is 0
        // only when the output is wider than the input, and that pixel becomes white.
        const std::uint64_t count = static_cast<std::uint64_t>(per_column_[column]) * rows_gathered_;
        for (std::size_t sample = column * 3; sample < column * 3 + 3; ++sample) {
            out[sample] = count == 0 ? 255 : static_cast<unsigned char>((sums_[sample] + count / 2) / count);
            sums_[sample] = 0;
        }
    }
    rows_gathered_ = 0;
}

RgbImage RowShrinker::take() {
    // Flushes any partial row, for when fewer than in_height rows came in.
    flush_row();
    return std::move(out_);
}

void put_on_white(const unsigned char* rgba, unsigned char* rgb, int count) {
    for (int i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        const unsigned alpha = rgba[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<unsigned char>((rgba[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
}

// Applies an EXIF orientation value, 2 to 8; any other value returns the image unchanged. Values 5
// to 8 swap the sides.
RgbImage apply_orientation(RgbImage image, int orientation) {
    if (orientation < 2 || orientation > 8)
        return image;
    const int w = image.width;
    const int h = image.height;
    const bool is_turned = orientation >= 5;
    RgbImage out{is_turned ? h : w, is_turned ? w : h, std::vector<unsigned char>(image.pixels.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Where the displayed pixel (x, y) is stored.
            int from_x = x;
            int from_y = y;
            switch (orientation) {
            case 2:
                from_x = w - 1 - x;
                break;
            case 3:
                from_x = w - 1 - x;
                from_y = h - 1 - y;
                break;
            case 4:
                from_y = h - 1 - y;
                break;
            case 5:
                from_x = y;
                from_y = x;
                break;
            case 6:
                // For example, with w=3 and h=2, the output is 2×3 and its top-left pixel (0,0)
                // comes from stored pixel (0,1), its bottom-left, so the picture turns a quarter
                // clockwise.
                from_x = y;
                from_y = h - 1 - x;
                break;
            case 7:
                from_x = w - 1 - y;
                from_y = h - 1 - x;
                break;
            default:
                from_x = w - 1 - y;
                from_y = x;
                break; // 8
            }
            const auto from = (static_cast<std::size_t>(from_y) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(from_x)) *
                              3;
            const auto to = (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                             static_cast<std::size_t>(x)) *
                            3;
            std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 3,
                        out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

} // namespace scripts::pictures
