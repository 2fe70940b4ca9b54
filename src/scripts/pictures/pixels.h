// Work on pictures that does not differ by system: the whole file, the format by its first bytes, the size of
// a preview, shrinking rows of pixels as they are decoded, putting transparent parts on white, and turning by
// an EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scripts/pictures/preview.h"

namespace scripts::pictures {

enum class PictureFormat { jpeg, png, gif, webp, unknown };

// The format of a file by its first bytes (at least 12 for WebP), whatever its name says.
PictureFormat picture_format_of(const unsigned char* head, std::size_t size);

// The whole file, for a decoder that takes it from memory; nothing when it could not be read.
std::optional<std::vector<unsigned char>> read_whole_file(const PictureSource& source);

// RGB, 8 bits a sample, rows without padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The size a picture's header claims, read from its bytes without decoding anything, for a decoder
// that acts on the claim before it can be asked (wine's JPEG decoder decodes the whole picture as
// it opens it); nothing when no header is found in `head`.
std::optional<PixelSize> claimed_size_of(const unsigned char* head, std::size_t size);

// `width` x `height` scaled so that the long side is at most `box_pixels`, keeping the aspect, never
// enlarged, each side at least 1.
PixelSize fit_in_box(std::uint64_t width, std::uint64_t height, int box_pixels);

// Shrinks a picture given one RGB row at a time, top down, to `out`: each output pixel is the
// average of the input pixels that fall into it. Holds one output row of sums, so memory follows
// the output, not the input.
class RowShrinker {
  public:
    RowShrinker(int in_width, int in_height, PixelSize out);
    void add_row(const unsigned char* rgb);
    // Whether every input row has been added.
    bool is_complete() const { return next_in_row_ == in_height_; }
    // The output; rows never reached (a picture cut short) stay white.
    RgbImage take();

  private:
    void flush_row();

    int in_width_;
    int in_height_;
    RgbImage out_;
    std::vector<int> out_column_of_;        // for each input column
    std::vector<std::uint32_t> per_column_; // input columns in each output column
    std::vector<std::uint64_t> sums_;       // of the output row being gathered
    int next_in_row_ = 0;
    int gathering_row_ = 0; // the output row that sums_ belongs to
    int rows_gathered_ = 0;
};

// Puts `count` RGBA pixels on white, writing RGB.
void put_on_white(const unsigned char* rgba, unsigned char* rgb, int count);

// Turns `image` upright by the EXIF orientation `orientation` (1 to 8; other values leave it).
RgbImage apply_orientation(RgbImage image, int orientation);

} // namespace scripts::pictures
