// libFuzzer target over the previews of pictures, made as the request handler makes them: any
// bytes, read through a file handle, at both preview sizes. Nothing crashes or leaks, and each
// answer is either a refusal with its reason or a JPEG that libjpeg reads back whole, of the size
// it claims, inside the box. Time is bounded by the run's -timeout (see tools/fuzz.sh).
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Before jpeglib.h, which needs FILE and size_t declared.
#include <jpeglib.h>
#include <zlib.h>

#include "scripts/http/pages/picture_names.h"
#include "scripts/http/pages/picture_previews.h"
#include "scripts/http/settings.h"
#include "scripts/os/files.h"

namespace {

using scripts::pictures::Preview;
using scripts::pictures::PreviewOutcome;

void check(bool condition, const char* invariant) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

// One file in memory for the whole process, rewritten for each input: the handler reads a file
// through its handle, in pieces, and so does this.
int picture_handle() {
    static const int handle = memfd_create("porvane-picture-fuzz", MFD_CLOEXEC);
    check(handle >= 0, "a file in memory can be made");
    return handle;
}

// The limits of the handler, but for the time: a slow input should end in its refusal well
// before the run's -timeout, which then stands for "bounded", and keeps the campaign moving.
scripts::pictures::PreviewLimits fuzz_limits() {
    scripts::pictures::PreviewLimits limits = scripts::HttpSettings{}.preview_limits;
    limits.max_decode_time = std::chrono::milliseconds(2000);
    return limits;
}

struct ReadBack {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    bool has_warning = false;
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int components = 0;
    JDIMENSION rows = 0;
};

[[noreturn]] void read_back_fail(j_common_ptr common) {
    std::longjmp(reinterpret_cast<ReadBack*>(common->err)->jump, 1);
}

void read_back_message(j_common_ptr common, int level) {
    if (level < 0)
        reinterpret_cast<ReadBack*>(common->err)->has_warning = true;
}

// Every libjpeg call of the read-back, under its longjmp: nothing here has a destructor.
bool run_read_back(jpeg_decompress_struct& cinfo, ReadBack& back, const std::string& jpeg,
                   std::vector<unsigned char>& row) {
    if (setjmp(back.jump) != 0)
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    back.width = cinfo.output_width;
    back.height = cinfo.output_height;
    back.components = cinfo.output_components;
    row.resize(static_cast<std::size_t>(cinfo.output_width) *
               static_cast<std::size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            return false;
        ++back.rows;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

void check_preview(const Preview& preview, int box_pixels) {
    if (preview.outcome != PreviewOutcome::made) {
        check(preview.jpeg.empty() && preview.width == 0 && preview.height == 0,
              "a refusal holds no picture");
        check(!preview.reason.empty(), "a refusal says why");
        // The file in memory never fails to be read.
        check(preview.outcome != PreviewOutcome::read_failed, "no read failure on a readable file");
        return;
    }
    check(preview.width >= 1 && preview.height >= 1, "a preview has pixels");
    check(preview.width <= box_pixels && preview.height <= box_pixels, "a preview fits its box");
    jpeg_decompress_struct cinfo{};
    ReadBack back{};
    cinfo.err = jpeg_std_error(&back.manager);
    back.manager.error_exit = read_back_fail;
    back.manager.emit_message = read_back_message;
    std::vector<unsigned char> row;
    const bool is_read = run_read_back(cinfo, back, preview.jpeg, row);
    jpeg_destroy_decompress(&cinfo);
    check(is_read && !back.has_warning, "a preview is a JPEG that reads back whole without a warning");
    check(back.width == static_cast<JDIMENSION>(preview.width) &&
              back.height == static_cast<JDIMENSION>(preview.height),
          "a preview is of the size it claims");
    check(back.components == 3 && back.rows == back.height, "a preview is in colour, every row present");
}

// Mended checksums and lengths let most mutations reach the decoders' inner parts, past the checks
// that would refuse them first: a PNG chunk's CRC, a RIFF file's length.
void mend(std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) {
        std::size_t at = 8;
        while (size - at >= 12) {
            const std::uint32_t length = std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                                         std::uint32_t{data[at + 2]} << 8 | data[at + 3];
            if (length > size - at - 12)
                break;
            const uLong crc = crc32(crc32(0, nullptr, 0), data + at + 4, length + 4);
            std::uint8_t* stored = data + at + 8 + length;
            for (int i = 0; i < 4; ++i)
                stored[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
            at += 12 + length;
        }
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        const std::size_t length = size - 8;
        for (int i = 0; i < 4; ++i)
            data[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    // One mutation in four keeps its broken checksums: the decoders' refusals are tried too.
    if (seed % 4 != 0)
        mend(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int handle = picture_handle();
    check(ftruncate(handle, 0) == 0, "the file in memory can be emptied");
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = pwrite(handle, data + written, size - written, static_cast<off_t>(written));
        check(count > 0, "the file in memory can be written");
        written += static_cast<std::size_t>(count);
    }
    // A handle of its own, as each request holds one; the shared one serves every input.
    scripts::os::File file(dup(handle));
    check(file.is_open(), "the file in memory can be opened again");
    static const scripts::pictures::PreviewLimits limits = fuzz_limits();
    Preview made[2];
    const scripts::PreviewSize sizes[2] = {scripts::PreviewSize::thumbnail, scripts::PreviewSize::screen};
    for (int i = 0; i < 2; ++i) {
        made[i] = scripts::preview_of_file(file, size, sizes[i], limits);
        check_preview(made[i], scripts::preview_box_pixels(sizes[i]));
    }
    // The same picture in a larger box is never smaller.
    if (made[0].outcome == PreviewOutcome::made && made[1].outcome == PreviewOutcome::made)
        check(made[1].width >= made[0].width && made[1].height >= made[0].height,
              "the screen preview is at least the thumbnail's size");
    return 0;
}
