// Previews of pictures made by the decoding layer: a table of formats checked by their size and
// the colour of their corners, read back by ImageMagick; and hostile files (bombs, files cut
// short, lies in headers), each in a child process whose peak memory and time are measured.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "scripts/pictures/pixels.h"
#include "scripts/pictures/preview.h"

namespace {

using scripts::pictures::PictureSource;
using scripts::pictures::Preview;
using scripts::pictures::PreviewLimits;
using scripts::pictures::PreviewOutcome;

// Debian's ImageMagick and exiftool, found at configure time.
const std::string convert_program = PORVANE_CONVERT;
const std::string exiftool_program = PORVANE_EXIFTOOL;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Preview preview_of_bytes(const std::string& bytes, int box, const PreviewLimits& limits = {}) {
    const PictureSource source{[&bytes](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                                   if (offset >= bytes.size())
                                       return std::ptrdiff_t{0};
                                   const std::size_t count =
                                       std::min<std::size_t>(size, bytes.size() - offset);
                                   std::copy_n(bytes.data() + offset, count, buffer);
                                   return static_cast<std::ptrdiff_t>(count);
                               },
                               bytes.size()};
    return scripts::pictures::make_preview(source, box, limits);
}

struct Rgb {
    int red, green, blue;
};

// A JPEG read back by ImageMagick as 8-bit RGB.
struct ReadBack {
    int width = 0;
    int height = 0;
    std::string pixels;
    bool has_profile = false;

    Rgb at(int x, int y) const {
        const auto i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
                static_cast<unsigned char>(pixels[i + 2])};
    }
};

class Pictures : public ::testing::Test {
  protected:
    // Runs ImageMagick with `arguments`, writing `name` in the scratch folder, which may start with
    // ImageMagick's format ("png8:"); the file's bytes.
    std::string make(const std::string& arguments, const std::string& name) {
        const std::size_t colon = name.find(':');
        const std::string format = colon == std::string::npos ? "" : name.substr(0, colon + 1);
        const std::string out = (folder_.path() / name.substr(colon + 1)).string();
        const std::string command = convert_program + " " + arguments + " '" + format + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(out);
    }

    ReadBack read_back(const std::string& jpeg) {
        const auto path = folder_.write("read_back.jpg", jpeg);
        ReadBack back;
        back.has_profile = jpeg.find("ICC_PROFILE") != std::string::npos;
        const std::string command = convert_program + " '" + path.string() + "' -depth 8 rgb:- 2>/dev/null";
        const std::string size_command =
            convert_program + " '" + path.string() + "' -format '%w %h' info:- 2>/dev/null";
        std::istringstream(run(size_command)) >> back.width >> back.height;
        back.pixels = run(command);
        return back;
    }

    static std::string run(const std::string& command) {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return output;
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
        return output;
    }

    test_support::ScratchFolder folder_;
};

void expect_near(Rgb got, Rgb wanted, const std::string& where) {
    // JPEG twice over (the fixture and the preview) moves a flat colour a little, most at edges.
    constexpr int tolerance = 40;
    EXPECT_NEAR(got.red, wanted.red, tolerance) << where;
    EXPECT_NEAR(got.green, wanted.green, tolerance) << where;
    EXPECT_NEAR(got.blue, wanted.blue, tolerance) << where;
}

constexpr Rgb red{255, 0, 0};
constexpr Rgb blue{0, 0, 255};
constexpr Rgb green{0, 255, 0};
constexpr Rgb white{255, 255, 255};

struct FormatCase {
    std::string label;
    std::string arguments; // ImageMagick's, to make the picture
    std::string name;
    std::string exif_orientation; // written by exiftool when not empty
    int box;
    int width, height;          // of the preview
    Rgb top_left, bottom_right; // a few pixels in from the corners
};

TEST_F(Pictures, EachFormatComesOutUprightInTheBoxWithItsColours) {
    const std::string blue_quarter_1200 = "-size 1200x800 xc:red -fill blue -draw 'rectangle 0,0 599,399'";
    const std::vector<FormatCase> cases = {
        {"JPEG shrunk to the box", blue_quarter_1200, "a.jpg", "", 512, 512, 341, blue, red},
        {"JPEG for the screen box", blue_quarter_1200, "b.jpg", "", 2048, 1200, 800, blue, red},
        {"progressive JPEG", blue_quarter_1200 + " -interlace JPEG", "p.jpg", "", 512, 512, 341, blue, red},
        // Orientation 6: stored on its side, shown turned a quarter clockwise, so the stored top
        // left (blue) is shown top right.
        {"JPEG with EXIF orientation 6", blue_quarter_1200, "o6.jpg", "6", 512, 341, 512, red, red},
        {"JPEG with EXIF orientation 3", blue_quarter_1200, "o3.jpg", "3", 512, 512, 341, red, blue},
        {"greyscale JPEG",
         "-size 600x400 xc:gray50 -colorspace Gray",
         "g.jpg",
         "",
         512,
         512,
         341,
         {128, 128, 128},
         {128, 128, 128}},
        {"CMYK JPEG", "-size 600x400 xc:red -colorspace CMYK", "c.jpg", "", 512, 512, 341, red, red},
        {"PNG with alpha on white", "-size 800x600 xc:none -fill lime -draw 'rectangle 400,300 799,599'",
         "a.png", "", 512, 512, 384, white, green},
        {"16-bit PNG", blue_quarter_1200 + " -depth 16", "d.png", "", 512, 512, 341, blue, red},
        {"palette PNG", blue_quarter_1200, "png8:pal.png", "", 512, 512, 341, blue, red},
        {"interlaced PNG", blue_quarter_1200 + " -interlace PNG", "i.png", "", 512, 512, 341, blue, red},
        {"GIF's first frame", "-size 300x200 xc:blue xc:red -loop 0", "f.gif", "", 512, 300, 200, blue, blue},
        {"WebP", "-size 1000x500 xc:red -fill blue -draw 'rectangle 0,0 499,249'", "w.webp", "", 512, 512,
         256, blue, red},
        {"lossless WebP with alpha",
         "-size 1000x500 xc:none -fill lime -draw 'rectangle 500,250 999,499' "
         "-define webp:lossless=true",
         "l.webp", "", 512, 512, 256, white, green},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = make(c.arguments, c.name);
        const std::string file_name = c.name.substr(c.name.find(':') + 1);
        if (!c.exif_orientation.empty()) {
            const std::string command = exiftool_program +
                                        " -q -overwrite_original -Orientation#=" + c.exif_orientation + " '" +
                                        (folder_.path() / file_name).string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            bytes = read_file(folder_.path() / file_name);
        }
        ASSERT_FALSE(bytes.empty());
        // What the header claims, read without a decoder (Windows checks it first), is the size.
        const auto claimed = scripts::pictures::claimed_size_of(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ASSERT_TRUE(claimed);
        int source_width = 0;
        int source_height = 0;
        std::istringstream(run(convert_program + " '" + (folder_.path() / file_name).string() +
                               "[0]' -format '%w %h' info:-")) >>
            source_width >> source_height;
        EXPECT_EQ(claimed->width, source_width);
        EXPECT_EQ(claimed->height, source_height);
        const Preview preview = preview_of_bytes(bytes, c.box);
        ASSERT_EQ(preview.outcome, PreviewOutcome::made) << preview.reason;
        const ReadBack back = read_back(preview.jpeg);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(preview.width, c.width);
        EXPECT_EQ(preview.height, c.height);
        ASSERT_EQ(back.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 3);
        expect_near(back.at(4, 4), c.top_left, "top left");
        expect_near(back.at(c.width - 5, c.height - 5), c.bottom_right, "bottom right");
        if (c.exif_orientation == "6")
            expect_near(back.at(c.width - 5, 4), blue, "top right");
    }
}

TEST_F(Pictures, AColourProfileIsDroppedAndTheStoredNumbersKept) {
    std::string jpeg = make("-size 600x400 xc:'rgb(200,40,40)'", "tagged.jpg");
    // An APP2 block as an ICC profile is carried, after the start of image.
    std::string profile = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(128, '\0');
    const std::uint16_t length = static_cast<std::uint16_t>(profile.size() + 2);
    jpeg.insert(2, std::string("\xFF\xE2", 2) + static_cast<char>(length >> 8) +
                       static_cast<char>(length & 0xFF) + profile);
    ASSERT_NE(read_back(jpeg).width, 0) << "ImageMagick reads the tagged fixture";
    const Preview preview = preview_of_bytes(jpeg, 512);
    ASSERT_EQ(preview.outcome, PreviewOutcome::made) << preview.reason;
    const ReadBack back = read_back(preview.jpeg);
    EXPECT_FALSE(back.has_profile);
    expect_near(back.at(10, 10), {200, 40, 40}, "middle");
}

TEST_F(Pictures, WhatIsNoPictureOrDamagedIsSaidSo) {
    const std::string jpeg = make("-size 640x480 plasma:fractal", "whole.jpg");
    struct Case {
        std::string label;
        std::string bytes;
        PreviewOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"text", "hello, a text file named .jpg\n", PreviewOutcome::unreadable},
        {"empty", "", PreviewOutcome::unreadable},
        {"JPEG start and nothing more", "\xFF\xD8\xFF", PreviewOutcome::unreadable},
        {"PNG signature and nothing more", "\x89PNG\r\n\x1A\n", PreviewOutcome::unreadable},
        {"GIF head and nothing more", "GIF89a", PreviewOutcome::unreadable},
        {"WebP head and nothing more", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PreviewOutcome::unreadable},
        // Cut in its picture data: what arrived is shown, the rest is grey, as browsers do.
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), PreviewOutcome::made},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Preview preview = preview_of_bytes(c.bytes, 512);
        EXPECT_EQ(preview.outcome, c.outcome) << preview.reason;
        EXPECT_EQ(preview.jpeg.empty(), c.outcome != PreviewOutcome::made);
    }
}

// ---- hostile files, measured in a child process -------------------------------------------------

struct Measured {
    PreviewOutcome outcome = PreviewOutcome::unreadable;
    long peak_growth_kib = -1; // the peak resident size during the decode, over the size before it
    double seconds = -1;
    char reason[200] = {};
};

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Makes the preview in a child process, so that its peak memory is its own; a child that takes
// longer than 60 s is killed and the measure stays empty.
Measured measure_in_child(const std::string& bytes, const PreviewLimits& limits = {}) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // Resets the peak resident size to the present one.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before_kib = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const Preview preview = preview_of_bytes(bytes, 512, limits);
        Measured measured;
        measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured.outcome = preview.outcome;
        measured.peak_growth_kib = status_kib("VmHWM:") - before_kib;
        std::snprintf(measured.reason, sizeof measured.reason, "%s", preview.reason.c_str());
        [[maybe_unused]] const auto written = write(pipe_ends[1], &measured, sizeof measured);
        _exit(0);
    }
    close(pipe_ends[1]);
    Measured measured;
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (poll(&ready, 1, 60'000) == 1 && read(pipe_ends[0], &measured, sizeof measured) != sizeof measured)
        measured = {};
    close(pipe_ends[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return measured;
}

void append_chunk(std::string& png, const char* type, const std::string& data) {
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>((value >> shift) & 0xFF);
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A valid white 1-bit greyscale PNG of `side` x `side` pixels: a few hundred KB whatever it claims.
std::string white_png(std::uint32_t side) {
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string header;
    for (const std::uint32_t value : {side, side})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((value >> shift) & 0xFF);
    header += std::string("\x01\x00\x00\x00\x00", 5); // 1 bit, grey, deflate, no filter, no interlace
    append_chunk(png, "IHDR", header);
    z_stream stream{};
    deflateInit(&stream, 9);
    const std::string row = std::string(1, '\0') + std::string((side + 7) / 8, '\xFF');
    std::string compressed;
    std::vector<unsigned char> out(1 << 16);
    for (std::uint32_t y = 0; y <= side; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        stream.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    append_chunk(png, "IDAT", compressed);
    append_chunk(png, "IEND", "");
    return png;
}

// `png` with its header claiming `width` x `height`, its checksum made anew.
std::string claiming_png(const std::string& png, std::uint32_t width, std::uint32_t height) {
    std::string header = png.substr(16, 13);
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
        header[4 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    std::string lie = png.substr(0, 8);
    append_chunk(lie, "IHDR", header);
    return lie + png.substr(33);
}

// `jpeg` with its frame header claiming `width` x `height`.
std::string claiming(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 0xFF);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// Each case needs about 2 MiB; a decoder that kept the blocks of the files below would need 30 MiB
// more. AddressSanitizer keeps freed memory for a while, so there only the time is bounded.
#if defined(__SANITIZE_ADDRESS__)
constexpr long max_peak_growth_kib = 1L << 30;
#else
constexpr long max_peak_growth_kib = 16 * 1024;
#endif
// Under a sanitizer decoding is several times slower (a 9800 x 9800 PNG took 7 s under
// ThreadSanitizer): the bound still shows that no case costs in proportion to what it claims.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto max_case_time = std::chrono::seconds(40);
#else
constexpr auto max_case_time = std::chrono::seconds(5);
#endif

TEST_F(Pictures, BombsAndLiesCostBoundedTimeAndMemory) {
    const std::string small_jpeg = make("-size 640x480 plasma:fractal", "small.jpg");
    const std::string progressive = make("-size 2400x1800 plasma:fractal -interlace JPEG", "progressive.jpg");
    const std::string png = make("-size 640x480 plasma:fractal", "small.png");
    // The program's limits, but for a decode's time, which must not cut a slow build's decode short.
    PreviewLimits usual;
    usual.max_decode_time = std::max<std::chrono::milliseconds>(usual.max_decode_time, max_case_time);
    PreviewLimits little_memory;
    little_memory.max_decode_bytes = 1 << 20;
    PreviewLimits little_time;
    little_time.max_decode_time = std::chrono::milliseconds(20);
    struct Case {
        std::string label;
        std::string bytes;
        PreviewLimits limits;
        std::vector<PreviewOutcome> outcomes; // any of them
    };
    const std::vector<Case> cases = {
        {"PNG of 30000 x 30000 pixels", white_png(30000), usual, {PreviewOutcome::too_large}},
        {"JPEG claiming 65000 x 65000",
         claiming(small_jpeg, 65000, 65000),
         usual,
         {PreviewOutcome::too_large}},
        // Under the pixel limit, over the data it has: decoded at an eighth, the rest grey.
        {"JPEG claiming 9000 x 9000",
         claiming(small_jpeg, 9000, 9000),
         usual,
         {PreviewOutcome::made, PreviewOutcome::unreadable}},
        {"progressive JPEG over the memory for its coefficients",
         progressive,
         little_memory,
         {PreviewOutcome::too_large}},
        // Decoded row by row: memory follows the width, not the height.
        {"PNG of 9800 x 9800 pixels, under the limit", white_png(9800), usual, {PreviewOutcome::made}},
        {"PNG claiming 9000 x 9000", claiming_png(png, 9000, 9000), usual, {PreviewOutcome::made}},
        {"PNG cut in half", png.substr(0, png.size() / 2), usual, {PreviewOutcome::made}},
        // 64 MB of blocks that decoders keep unless told not to.
        {"JPEG with a thousand EXIF blocks",
         [&] {
             std::string block = std::string("\xFF\xE1\xFF\xFF"
                                             "Exif\0\0",
                                             10) +
                                 std::string(65533 - 6, 'x');
             std::string many = small_jpeg.substr(0, 2);
             for (int i = 0; i < 1000; ++i)
                 many += block;
             return many + small_jpeg.substr(2);
         }(),
         usual,
         {PreviewOutcome::made}},
        {"PNG with a thousand text chunks",
         [&] {
             std::string many = png.substr(0, 33);
             for (int i = 0; i < 1000; ++i)
                 append_chunk(many, "tEXt", "Comment" + std::string(1, '\0') + std::string(65000, 'x'));
             return many + png.substr(33);
         }(),
         usual,
         {PreviewOutcome::made}},
        // Found by fuzzing: 10000 x 9000 pixels of white around it take longer than 20 ms to shrink.
        {"GIF of one pixel on a screen of 90 million",
         std::string("GIF89a\x10\x27\x28\x23\x80\0\0"
                     "\0\0\0\xFF\xFF\xFF"
                     "\x2C\0\0\0\0\x01\0\x01\0\0"
                     "\x02\x02\x44\x01\0;",
                     35),
         little_time,
         {PreviewOutcome::too_slow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Measured measured = measure_in_child(c.bytes, c.limits);
        ASSERT_GE(measured.seconds, 0) << "the child gave no answer";
        std::cout << c.label << ": " << measured.seconds * 1000 << " ms, peak " << measured.peak_growth_kib
                  << " KiB over the start, " << measured.reason << "\n";
        EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), measured.outcome), c.outcomes.end())
            << measured.reason;
        EXPECT_LT(measured.seconds, std::chrono::duration<double>(max_case_time).count());
        EXPECT_LT(measured.peak_growth_kib, max_peak_growth_kib);
    }
}

} // namespace
