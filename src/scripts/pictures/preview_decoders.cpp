// Previews on Linux, over Debian's decoders: libjpeg-turbo (scaled in the DCT while decoding, and the
// encoder of every preview), libpng (row by row, shrunk while read), libwebp (scaled while decoded),
// giflib (the first frame) and libexif (a JPEG's orientation). Every decoder runs on the calling
// thread; none starts threads of its own.
//
// A decoder's failure comes back by longjmp (libjpeg, libpng): each such call happens inside a
// function that holds no object with a destructor, on state that lives in its caller.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

// Before jpeglib.h, which needs FILE and size_t declared.
#include <gif_lib.h>
#include <jpeglib.h>
// After jpeglib.h: the codes of its messages.
#include <jerror.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "scripts/pictures/pixels.h"
#include "scripts/pictures/preview.h"

namespace scripts::pictures {

namespace {

using Clock = std::chrono::steady_clock;

// libjpeg reads the file through a buffer of this size.
constexpr std::size_t read_chunk_bytes = 64 * 1024;

// The result of one decoder before the JPEG is written: when outcome is made, image holds the
// shrunk pixels and orientation the EXIF value to turn them by; otherwise reason says why, for the
// log.
struct Decoded {
    PreviewOutcome outcome = PreviewOutcome::unreadable;
    std::string reason;
    RgbImage image;
    int orientation = 1;
};

// Every refusal carries an empty image and orientation 1, so make_preview needs only the outcome
// to tell a refusal from a result.
Decoded refusal(PreviewOutcome outcome, std::string reason) {
    return {outcome, std::move(reason), {}, 1};
}

// What one decode is given.
struct Task {
    // A reference, like limits below: a Task lives in make_preview's frame and must not outlive
    // the source and limits given there.
    const PictureSource& source;
    int box_pixels;
    const PreviewLimits& limits;
    // Computed once in make_preview from max_decode_time, so every check during a decode measures
    // from the same start.
    Clock::time_point deadline;
};

// Why a decode past its deadline is refused.
std::string too_slow_text(const Task& task) {
    // Shared by the PNG and GIF paths; the JPEG path writes its own form of this text into a fixed
    // char buffer in jpeg_watch.
    return "decoding took longer than " + std::to_string(task.limits.max_decode_time.count()) + " ms";
}

// For example 4000 and 3000 give "4000 x 3000 pixels".
std::string pixels_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The refusal of a picture whose header claims more pixels than a decode may cost.
std::optional<Decoded> refuse_if_too_many(std::uint64_t width, std::uint64_t height,
                                          const PreviewLimits& limits) {
    // A zero side means a broken header, so it is refused as unreadable rather than too large.
    if (width == 0 || height == 0)
        return refusal(PreviewOutcome::unreadable, "it claims " + pixels_text(width, height));
    // For example a claim of 20000 x 6000 is 120,000,000 pixels, above the default 100,000,000,
    // and is refused as too_large before any pixel is decoded.
    if (width * height > limits.max_pixels)
        return refusal(PreviewOutcome::too_large, "it claims " + pixels_text(width, height) + ", more than " +
                                                      std::to_string(limits.max_pixels));
    // No refusal: the caller goes on to decode.
    return std::nullopt;
}

// ---- JPEG -------------------------------------------------------------------------------------

struct JpegError {
    // libjpeg holds only common->err, a pointer to this member; jpeg_fail casts it back to the
    // whole JpegError, which works only while manager stays first.
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    // Filled by setjmp in run_jpeg or run_encoder; jpeg_fail jumps back there.
    std::jmp_buf jump;
    // Stays unreadable for libjpeg's own errors; jpeg_watch and the memory case in jpeg_fail set
    // another value together with message.
    PreviewOutcome outcome = PreviewOutcome::unreadable;
    // Sized by libjpeg's limit for a formatted message, so format_message and the snprintf calls
    // fit in it.
    char message[JMSG_LENGTH_MAX] = {};
};

// Installed as error_exit for both the decoder and the encoder; it never returns to libjpeg, but
// jumps to the setjmp in run_jpeg or run_encoder.
[[noreturn]] void jpeg_fail(j_common_ptr common) {
    // Valid because JpegError starts with its jpeg_error_mgr and cinfo.err points at that member.
    auto* error = reinterpret_cast<JpegError*>(common->err);
    // Our own refusals have written their message already.
    if (error->outcome != PreviewOutcome::unreadable)
        std::longjmp(error->jump, 1);
    // Without a backing store, whole-picture buffers past max_memory_to_use end here.
    const int code = common->err->msg_code;
    // Both codes mean a request for memory was turned down under max_memory_to_use, so the picture
    // is refused as too_large instead of reported as damaged.
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
        error->outcome = PreviewOutcome::too_large;
        // The limit printed is the one run_jpeg set from max_decode_bytes.
        std::snprintf(error->message, sizeof error->message, "decoding needs more than %ld bytes",
                      common->mem->max_memory_to_use);
    } else {
        (*common->err->format_message)(common, error->message);
    }
    // Control returns to the setjmp in run_jpeg or run_encoder, which then returns false.
    std::longjmp(error->jump, 1);
}

// Warnings (a file cut short, a bad byte) are not fatal: the part decoded is shown, as browsers do.
void jpeg_quiet(j_common_ptr, int) {}

// The reader libjpeg pulls compressed bytes from: offset is the next file position to read, buffer
// the bytes handed over last.
struct JpegSource {
    jpeg_source_mgr manager; // first, as above
    const PictureSource* source = nullptr;
    std::uint64_t offset = 0;
    // Set by jpeg_source_fill on a negative read; decode_jpeg checks it after the decoder ends and
    // reports read_failed over any picture made.
    bool has_read_failed = false;
    // Sized to read_chunk_bytes by decode_jpeg before decoding; it must hold at least the two
    // bytes of the made-up end of image.
    std::vector<unsigned char> buffer;
};

// Nothing to set up or tear down: the buffer and offset are prepared in decode_jpeg, but libjpeg
// requires both hooks.
void jpeg_source_start(j_decompress_ptr) {}
void jpeg_source_end(j_decompress_ptr) {}

// Refills the buffer from offset; it never reports that no data is ready, so the decoder never
// suspends.
boolean jpeg_source_fill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    std::ptrdiff_t got =
        source->source->read_at(source->offset, source->buffer.data(), source->buffer.size());
    // Both the end of the file (0) and a read error (-1) end the same way here; only the error is
    // remembered.
    if (got <= 0) {
        source->has_read_failed = got < 0;
        // An end of image where the file ends: the decoder finishes with what it has.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        // Two bytes, 0xFF and the EOI code, so the decoder sees a marker and finishes instead of
        // waiting for more data.
        got = 2;
    } else {
        source->offset += static_cast<std::uint64_t>(got);
    }
    source->manager.next_input_byte = source->buffer.data();
    source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    // Always TRUE: there is always at least the made-up end of image to give.
    return TRUE;
}

// Skips bytes of a segment the decoder does not need, taking them from the buffer first.
void jpeg_source_skip(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0)
        return;
    const auto wanted = static_cast<std::size_t>(count);
    // The skip fits in what is buffered: only the pointer moves.
    if (wanted <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += wanted;
        source->manager.bytes_in_buffer -= wanted;
        return;
    }
    // Past the buffer: for example with 100 bytes buffered and 300 to skip, offset moves on 200
    // and the buffer empties, so the next fill reads from the new place without reading the
    // skipped bytes.
    source->offset += wanted - source->manager.bytes_in_buffer;
    source->manager.bytes_in_buffer = 0;
}

// What jpeg_watch needs: the error holder it reports through and the task's limits and deadline.
struct JpegProgress {
    jpeg_progress_mgr manager; // first, as above
    JpegError* error = nullptr;
    const Task* task = nullptr;
};

// Called by libjpeg between rows and scans: stops a file that would cost too much time.
void jpeg_watch(j_common_ptr common) {
    // Valid because JpegProgress starts with its jpeg_progress_mgr, which is what cinfo.progress
    // points at.
    auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
    // Installed only on the decompressor in decode_jpeg, so the common struct is a
    // jpeg_decompress_struct.
    const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    JpegError& error = *progress->error;
    // The scan count is checked before the time, so a file with too many scans is reported as
    // too_large even when it is also slow.
    if (cinfo->input_scan_number > progress->task->limits.max_jpeg_scans) {
        error.outcome = PreviewOutcome::too_large;
        std::snprintf(error.message, sizeof error.message, "more than %d scans",
                      progress->task->limits.max_jpeg_scans);
        // The outcome set just above makes jpeg_fail keep this message and jump at once.
        jpeg_fail(common);
    }
    if (Clock::now() > progress->task->deadline) {
        error.outcome = PreviewOutcome::too_slow;
        std::snprintf(error.message, sizeof error.message, "decoding took longer than %lld ms",
                      static_cast<long long>(progress->task->limits.max_decode_time.count()));
        jpeg_fail(common);
    }
}

// The six bytes an APP1 block starts with when it holds EXIF data.
constexpr unsigned char exif_head[] = {'E', 'x', 'i', 'f', 0, 0};

// The orientation in an EXIF block, 1 when it has none.
int exif_orientation(const std::vector<unsigned char>& block) {
    // A block no longer than the header carries no entries; this also covers the empty vector when
    // the file has no EXIF block.
    if (block.size() <= sizeof exif_head)
        return 1;
    ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
    if (data == nullptr)
        return 1;
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The orientation is read only when it is stored as at least one 16-bit value; any other form
    // leaves 1.
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2)
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    // Freed on every path that created it, after the value has been copied out.
    exif_data_unref(data);
    return orientation;
}

// One byte through the source, which always has one (an end of image where the file ends).
unsigned char next_jpeg_byte(j_decompress_ptr cinfo) {
    // The source libjpeg is reading, with the same buffer and position as jpeg_source_fill and
    // jpeg_source_skip use.
    jpeg_source_mgr* source = cinfo->src;
    // fill_input_buffer here is jpeg_source_fill, which always leaves at least two bytes, so the
    // decrement below cannot pass zero.
    if (source->bytes_in_buffer == 0)
        source->fill_input_buffer(cinfo);
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// All the state libjpeg's callbacks and run_jpeg touch, held in decode_jpeg's frame so it survives
// a longjmp out of run_jpeg and can be read and destroyed afterwards.
struct JpegState {
    explicit JpegState(const Task& given) : task(given) {}
    const Task& task;
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    JpegSource source{};
    JpegProgress progress{};
    std::vector<unsigned char> row;
    std::vector<unsigned char> rgb;
    // Built only once the output size is known, after jpeg_start_decompress.
    std::optional<RowShrinker> shrinker;
    // Set when the header's claimed size is refused; it then takes precedence over every other
    // outcome in decode_jpeg.
    std::optional<Decoded> refused;
    std::vector<unsigned char> exif; // the first EXIF block (APP1)
    int orientation = 1;
};

// Reads APP1 blocks in the place of libjpeg, which would keep every one: memory would grow with a
// file made of them. Only the first EXIF block is kept, at most 64 KiB by the format.
boolean read_app1(j_decompress_ptr cinfo) {
    // client_data is set to the JpegState in run_jpeg before the header is read.
    auto* state = static_cast<JpegState*>(cinfo->client_data);
    const unsigned high = next_jpeg_byte(cinfo);
    // The length is big-endian and counts its own two bytes: 0x01 0x0A gives 266, so the body is
    // 264 bytes.
    const unsigned length = (high << 8 | next_jpeg_byte(cinfo));
    const long body = length > 2 ? static_cast<long>(length - 2) : 0;
    // Once an EXIF block is kept, or when the body could not hold the EXIF header, the body is
    // skipped unread.
    if (!state->exif.empty() || body <= static_cast<long>(sizeof exif_head)) {
        cinfo->src->skip_input_data(cinfo, body);
        return TRUE;
    }
    // The body is at most 65,533 bytes, since the length is two bytes.
    state->exif.resize(static_cast<std::size_t>(body));
    for (unsigned char& byte : state->exif)
        byte = next_jpeg_byte(cinfo);
    // A block that is not EXIF (other APP1 data) is dropped, leaving exif empty so a later APP1
    // block can still be taken.
    if (std::memcmp(state->exif.data(), exif_head, sizeof exif_head) != 0)
        state->exif.clear();
    return TRUE;
}

// Each row converted to RGB: libjpeg gives CMYK as it is stored, inverted when Adobe wrote it.
void cmyk_to_rgb(const unsigned char* cmyk, unsigned char* rgb, unsigned width, bool is_inverted) {
    // Four input bytes a pixel become three output bytes.
    for (unsigned x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // k and ink are both the amount of light let through: stored values are flipped unless the
        // file is inverted, where they already mean that.
        const unsigned k = is_inverted ? cmyk[3] : 255U - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = is_inverted ? cmyk[c] : 255U - cmyk[c];
            // Each channel is light times light, scaled back to 0 to 255 with rounding: an
            // inverted pixel with C=128 and K=255 gives (128*255+127)/255 = 128.
            rgb[c] = static_cast<unsigned char>((ink * k + 127) / 255);
        }
    }
}

// All libjpeg calls, under its longjmp; false when it failed (error holds why).
bool run_jpeg(JpegState& state) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    // setjmp returns non-zero only when jpeg_fail jumps back; the JpegState then holds why.
    if (setjmp(state.error.jump) != 0)
        return false;
    jpeg_create_decompress(&cinfo);
    // Whole-picture buffers (a progressive file's coefficients) beyond this fail, as there is no
    // backing store, instead of growing with the picture.
    cinfo.mem->max_memory_to_use = static_cast<long>(state.task.limits.max_decode_bytes);
    cinfo.src = &state.source.manager;
    cinfo.progress = &state.progress.manager;
    cinfo.client_data = &state;
    // APP1 blocks go to read_app1 instead of libjpeg's own marker saving.
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, read_app1);
    jpeg_read_header(&cinfo, TRUE);
    // The claimed size is checked right after the header, before any buffer is sized from it.
    if (auto refused = refuse_if_too_many(cinfo.image_width, cinfo.image_height, state.task.limits)) {
        state.refused = std::move(refused);
        return false;
    }
    // The header has been read, so read_app1 has already seen any APP1 block before the first
    // frame.
    state.orientation = exif_orientation(state.exif);
    // libjpeg turns YCCK into CMYK; cmyk_to_rgb then makes RGB from that.
    const bool is_cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = is_cmyk ? JCS_CMYK : JCS_RGB;
    // The smallest scale in the DCT (n/8) that still covers the box; the shrinker does the rest.
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        cinfo.scale_num = eighths;
        cinfo.scale_denom = 8;
        jpeg_calc_output_dimensions(&cinfo);
        if (std::max(cinfo.output_width, cinfo.output_height) >= static_cast<unsigned>(state.task.box_pixels))
            break;
    }
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width;
    // output_components is 4 for CMYK output and 3 for RGB.
    state.row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(cinfo.output_components));
    state.rgb.resize(static_cast<std::size_t>(width) * 3);
    // The shrinker takes the DCT-scaled size, not the file's, and shrinks it the rest of the way
    // into the box.
    state.shrinker.emplace(static_cast<int>(width), static_cast<int>(cinfo.output_height),
                           fit_in_box(width, cinfo.output_height, state.task.box_pixels));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {state.row.data()};
        // A row that does not come ends the loop; rows already added stay and the rest of the
        // preview stays white.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            break;
        if (is_cmyk) {
            cmyk_to_rgb(state.row.data(), state.rgb.data(), width, cinfo.saw_Adobe_marker != 0);
            state.shrinker->add_row(state.rgb.data());
        } else {
            state.shrinker->add_row(state.row.data());
        }
    }
    // True even when rows stopped early, so a cut-short file still gives a preview.
    return true;
}

Decoded decode_jpeg(const Task& task) {
    JpegState state{task};
    // The error manager is set before run_jpeg calls jpeg_create_decompress, so a failure there
    // already reaches jpeg_fail.
    state.cinfo.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = jpeg_fail;
    state.error.manager.emit_message = jpeg_quiet;
    state.source.source = &task.source;
    state.source.buffer.resize(read_chunk_bytes);
    state.source.manager.init_source = jpeg_source_start;
    state.source.manager.fill_input_buffer = jpeg_source_fill;
    state.source.manager.skip_input_data = jpeg_source_skip;
    // libjpeg's own recovery at restart markers.
    state.source.manager.resync_to_restart = jpeg_resync_to_restart;
    state.source.manager.term_source = jpeg_source_end;
    state.progress.manager.progress_monitor = jpeg_watch;
    state.progress.error = &state.error;
    // These pointers stay valid for the whole decode, since state and task outlive run_jpeg.
    state.progress.task = &task;
    const bool is_decoded = run_jpeg(state);
    // Called on every path, including after a longjmp, since cinfo lives in state.
    jpeg_destroy_decompress(&state.cinfo);
    // Checks run in order: a refused header, then a read error, then a decoder failure.
    if (state.refused)
        return std::move(*state.refused);
    // A read error ends the decode as if the file had ended, so it is looked for here even when
    // run_jpeg returned true.
    if (state.source.has_read_failed)
        return refusal(PreviewOutcome::read_failed, "the file could not be read");
    if (!is_decoded)
        return refusal(state.error.outcome, std::string("JPEG: ") + state.error.message);
    // run_jpeg returns true only after it has built the shrinker.
    return {PreviewOutcome::made, {}, state.shrinker->take(), state.orientation};
}

// ---- PNG --------------------------------------------------------------------------------------

struct PngState {
    // As with JPEG, all that libpng's callbacks and run_png use lives here in decode_png's frame,
    // out of the longjmp's reach.
    explicit PngState(const Task& given) : task(given) {}
    const Task& task;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::uint64_t offset = 0;
    bool has_read_failed = false;
    // Stays unreadable for libpng's own errors; only is_png_too_slow sets it.
    PreviewOutcome outcome = PreviewOutcome::unreadable;
    std::string message;
    std::vector<unsigned char> row;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> whole; // an interlaced picture small enough to hold
    // Row pointers into whole, one a row, for png_read_image.
    std::vector<png_bytep> whole_rows;
    std::optional<RowShrinker> shrinker;
    // Counts rows handed to the shrinker, so decode_png can tell a partial picture from none.
    std::uint32_t rows_added = 0;
    std::optional<Decoded> refused;
};

// Installed as libpng's error handler; also called directly by png_read_source and run_png.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // Only the first message is kept: a message set before a call, such as the too-slow text, is
    // not replaced by the empty text passed with it.
    if (state->message.empty())
        state->message = message;
    // Jumps to the setjmp in run_png, which returns false.
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// libpng needs every byte it asks for, so this loops until length is met.
void png_read_source(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    while (length > 0) {
        const std::ptrdiff_t got = state->task.source.read_at(state->offset, data, length);
        // End of file and read error alike stop libpng; has_read_failed tells them apart
        // afterwards.
        if (got <= 0) {
            state->has_read_failed = got < 0;
            png_fail(png, "the file is cut short");
        }
        state->offset += static_cast<std::uint64_t>(got);
        // got is positive here, so data and length move forward by that many bytes.
        data += got;
        length -= static_cast<std::size_t>(got);
    }
}

// Outside the longjmp's reach: the message is made before the jump.
bool is_png_too_slow(PngState& state) {
    if (Clock::now() <= state.task.deadline)
        return false;
    state.outcome = PreviewOutcome::too_slow;
    state.message = too_slow_text(state.task);
    return true;
}

// Hands one decoded row (RGB or RGBA) to the shrinker.
void png_add_row(PngState& state, const unsigned char* row, int width, bool has_alpha) {
    // Both branches give the shrinker three bytes a pixel; RGBA is first put on white into the rgb
    // buffer.
    if (has_alpha) {
        put_on_white(row, state.rgb.data(), width);
        state.shrinker->add_row(state.rgb.data());
    } else {
        state.shrinker->add_row(row);
    }
    ++state.rows_added;
}

// All libpng calls, under its longjmp; false when it failed.
bool run_png(PngState& state) {
    png_structp png = state.png;
    png_infop info = state.info;
    // setjmp returns non-zero only after png_fail's jump.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, &state, png_read_source);
    // Ancillary chunks are skipped, not kept: texts and profiles would cost memory with their
    // number. Only the transparency (tRNS) and the palette count.
    static constexpr png_byte skipped[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                          "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // The list has 17 four-letter names, each ending in a zero byte: 85 bytes in all with the
    // literal's own terminator, so 85 / 5 gives the count.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, static_cast<int>(sizeof skipped / 5));
    // A single chunk larger than 8 MiB is refused by libpng instead of allocated.
    png_set_chunk_malloc_max(png, 8 << 20);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked right after the header, before any row or whole-picture buffer is sized.
    if (auto refused = refuse_if_too_many(width, height, state.task.limits)) {
        state.refused = std::move(refused);
        return false;
    }
    // With these three, every picture comes out as 8-bit RGB or RGBA: palettes and grey are
    // expanded, tRNS becomes alpha, 16-bit samples become 8.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    const bool is_interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // A tRNS chunk counts as alpha because png_set_expand turns it into a fourth channel.
    const bool has_alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                           png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Bytes of the picture after the transforms: 4000 x 3000 RGBA is 48,000,000, under the default
    // 96 MiB, so it would be held whole if interlaced.
    const std::uint64_t whole_bytes = std::uint64_t{width} * height * (has_alpha ? 4 : 3);
    // Only an interlaced picture is held whole; a plain one is read row by row whatever its size.
    const bool is_held_whole = is_interlaced && whole_bytes <= state.task.limits.max_decode_bytes;
    // Asked for only when held whole, so that libpng combines the seven passes into full rows.
    if (is_held_whole)
        png_set_interlace_handling(png);
    // Applies the transforms set above, so rowbytes below counts 3 or 4 bytes a pixel.
    png_read_update_info(png, info);
    state.row.resize(png_get_rowbytes(png, info));
    state.rgb.resize(std::size_t{width} * 3);
    if (is_held_whole) {
        state.whole.resize(static_cast<std::size_t>(whole_bytes));
        std::vector<png_bytep>& rows = state.whole_rows;
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = state.whole.data() + std::size_t{y} * png_get_rowbytes(png, info);
        // Reads all passes into whole before any row goes to the shrinker.
        png_read_image(png, rows.data());
        state.shrinker.emplace(static_cast<int>(width), static_cast<int>(height),
                               fit_in_box(width, height, state.task.box_pixels));
        for (png_uint_32 y = 0; y < height; ++y)
            png_add_row(state, rows[y], static_cast<int>(width), has_alpha);
        return true;
    }
    // Interlaced and too large to hold: the first of the seven passes alone is every eighth pixel
    // of every eighth row, stored first, which is enough for a preview.
    const png_uint_32 used_width = is_interlaced ? (width + 7) / 8 : width;
    // Likewise a height of 10 keeps rows 0 and 8, two in all.
    const png_uint_32 used_height = is_interlaced ? (height + 7) / 8 : height;
    state.shrinker.emplace(static_cast<int>(used_width), static_cast<int>(used_height),
                           fit_in_box(used_width, used_height, state.task.box_pixels));
    // Without interlace handling, each png_read_row returns the next row as stored, so the first
    // used_height reads are the first pass.
    for (png_uint_32 y = 0; y < used_height; ++y) {
        // Checked before each row; the message is set before the jump, so png_fail's empty text
        // does not replace it.
        if (is_png_too_slow(state))
            png_fail(png, "");
        png_read_row(png, state.row.data(), nullptr);
        png_add_row(state, state.row.data(), static_cast<int>(used_width), has_alpha);
    }
    return true;
}

Decoded decode_png(const Task& task) {
    PngState state{task};
    // The PngState is passed as libpng's error pointer, so png_fail can find it.
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_quiet);
    // A missing read struct is taken as a lack of memory.
    if (state.png == nullptr)
        return refusal(PreviewOutcome::too_large, "PNG: no memory for the decoder");
    state.info = png_create_info_struct(state.png);
    // run_png runs only when the info struct was made.
    const bool is_decoded = state.info != nullptr && run_png(state);
    // Frees both structs on every path; state.png and state.info may be null.
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (state.refused)
        return std::move(*state.refused);
    // A read error wins over any rows gathered.
    if (state.has_read_failed)
        return refusal(PreviewOutcome::read_failed, "the file could not be read");
    // A file cut short or damaged in its rows shows the rows that came, as a JPEG does.
    const bool has_rows = state.shrinker && state.rows_added > 0;
    // A picture with rows and a libpng error is kept; a too-slow decode is refused even with rows,
    // since is_png_too_slow changed the outcome.
    if (!is_decoded && !(has_rows && state.outcome == PreviewOutcome::unreadable))
        return refusal(state.outcome, "PNG: " + state.message);
    // The shrinker exists on both paths here: is_decoded means run_png built it, and otherwise
    // has_rows checked it.
    return {PreviewOutcome::made, {}, state.shrinker->take(), 1};
}

// ---- GIF --------------------------------------------------------------------------------------

struct GifReader {
    // giflib gives no offset to its read callback, so the reader keeps its own place in the file.
    const PictureSource* source = nullptr;
    std::uint64_t offset = 0;
    bool has_read_failed = false;
};

// Returns how many bytes it read; fewer than asked when the file ends or a read fails.
int gif_read_source(GifFileType* gif, GifByteType* buffer, int size) {
    auto* reader = static_cast<GifReader*>(gif->UserData);
    int total = 0;
    while (total < size) {
        const std::ptrdiff_t got =
            reader->source->read_at(reader->offset, buffer + total, static_cast<std::size_t>(size - total));
        if (got <= 0) {
            // Only a negative read counts as a failure; the end of the file just gives a short
            // count.
            reader->has_read_failed = got < 0;
            break;
        }
        reader->offset += static_cast<std::uint64_t>(got);
        total += static_cast<int>(got);
    }
    return total;
}

// Lets unique_ptr close the decoder on every return from decode_gif.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The first frame on its screen, transparent parts and the screen around it white.
Decoded decode_gif_frame(GifFileType* gif, const Task& task, int transparent_index) {
    const GifImageDesc& frame = gif->Image;
    // A frame's own colour table takes precedence over the screen's.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0)
        return refusal(PreviewOutcome::unreadable, "GIF: the first frame has no colours or no size");
    const auto frame_pixels =
        static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height);
    if (auto refused = refuse_if_too_many(static_cast<std::uint64_t>(frame.Width),
                                          static_cast<std::uint64_t>(frame.Height), task.limits))
        return std::move(*refused);
    // The frame is held as one byte a pixel, so its pixel count is its cost in bytes.
    if (frame_pixels > task.limits.max_decode_bytes)
        return refusal(PreviewOutcome::too_large,
                       "GIF: a frame of " + pixels_text(static_cast<std::uint64_t>(frame.Width),
                                                        static_cast<std::uint64_t>(frame.Height)));
    // Interlaced frames come in four passes: the frame is held whole, one byte a pixel.
    std::vector<GifPixelType> indices(static_cast<std::size_t>(frame_pixels));
    // The start of line y of the frame, in the order it is stored in indices.
    const auto line = [&](int y) {
        return indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.Width);
    };
    std::vector<int> order;
    if (frame.Interlace) {
        // Lines come in four passes: for a height of 10 the order is 0, 8, then 4, then 2 and 6,
        // then 1, 3, 5, 7 and 9.
        constexpr int starts[] = {0, 4, 2, 1};
        constexpr int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < frame.Height; y += steps[pass])
                order.push_back(y);
    } else {
        for (int y = 0; y < frame.Height; ++y)
            order.push_back(y);
    }
    // A frame cut short keeps the lines it has; the others show white.
    std::vector<bool> has_line(static_cast<std::size_t>(frame.Height));
    // Lines are read from giflib in file order and put where the interlace puts them.
    for (const int y : order) {
        if (Clock::now() > task.deadline)
            return refusal(PreviewOutcome::too_slow, "GIF: " + too_slow_text(task));
        // A failed line ends the reading; has_line leaves the lines not reached white.
        if (DGifGetLine(gif, line(y), frame.Width) == GIF_ERROR)
            break;
        has_line[static_cast<std::size_t>(y)] = true;
    }
    // A screen of zero size takes the frame's extent instead.
    const int screen_width = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
    const int screen_height = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
    // The screen is checked apart from the frame: a small frame may claim a huge screen.
    if (auto refused = refuse_if_too_many(static_cast<std::uint64_t>(screen_width),
                                          static_cast<std::uint64_t>(screen_height), task.limits))
        return std::move(*refused);
    // The shrinker works over the whole screen, with the frame placed on it.
    RowShrinker shrinker(screen_width, screen_height,
                         fit_in_box(static_cast<std::uint64_t>(screen_width),
                                    static_cast<std::uint64_t>(screen_height), task.box_pixels));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(screen_width) * 3);
    // A screen may be far larger than its frame: a few bytes of file can ask for 100 million
    // pixels of white, which take seconds to shrink.
    for (int y = 0; y < screen_height; ++y) {
        if (Clock::now() > task.deadline)
            return refusal(PreviewOutcome::too_slow, "GIF: " + too_slow_text(task));
        // Each screen row starts white, so screen outside the frame, transparent pixels and
        // missing lines stay white.
        std::fill(rgb.begin(), rgb.end(), 255);
        const int frame_y = y - frame.Top;
        // Only screen rows that cover a line of the frame that was read get its colours.
        if (frame_y >= 0 && frame_y < frame.Height && has_line[static_cast<std::size_t>(frame_y)]) {
            const GifPixelType* indexes = line(frame_y);
            for (int frame_x = 0; frame_x < frame.Width; ++frame_x) {
                const int x = frame.Left + frame_x;
                const int index = indexes[frame_x];
                // A pixel past the right edge of the screen, transparent, or with an index past
                // the colour table is left white.
                if (x >= screen_width || index == transparent_index || index >= colours->ColorCount)
                    continue;
                const GifColorType& colour = colours->Colors[index];
                rgb[static_cast<std::size_t>(x) * 3] = colour.Red;
                rgb[static_cast<std::size_t>(x) * 3 + 1] = colour.Green;
                rgb[static_cast<std::size_t>(x) * 3 + 2] = colour.Blue;
            }
        }
        shrinker.add_row(rgb.data());
    }
    return {PreviewOutcome::made, {}, shrinker.take(), 1};
}

Decoded decode_gif(const Task& task) {
    GifReader reader{&task.source};
    int error = 0;
    // The reader lives on this frame and outlives the decoder, which the unique_ptr closes first.
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read_source, &error));
    // On failure, a read error is told apart from a file giflib does not accept.
    if (!gif)
        return refusal(reader.has_read_failed ? PreviewOutcome::read_failed : PreviewOutcome::unreadable,
                       std::string("GIF: ") + GifErrorString(error));
    // A zero screen side is taken as 1 here so it is not refused as unreadable; decode_gif_frame
    // later uses the frame's extent instead.
    if (auto refused = refuse_if_too_many(static_cast<std::uint64_t>(std::max(gif->SWidth, 1)),
                                          static_cast<std::uint64_t>(std::max(gif->SHeight, 1)), task.limits))
        return std::move(*refused);
    int transparent_index = -1;
    // Extensions before the first frame; the number of records is bounded by the file's length.
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        // A failed record and the end of the file both leave the loop for the checks below.
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE)
            break;
        if (Clock::now() > task.deadline)
            return refusal(PreviewOutcome::too_slow, "GIF: too slow to reach the first frame");
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
                break;
            // The first frame ends the search: later frames are never read.
            return decode_gif_frame(gif.get(), task, transparent_index);
        }
        // A record that is neither a frame nor an extension is passed over.
        if (record != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            break;
        // The graphic control block of the first frame names its transparent colour.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0)
            transparent_index = block[4];
        // The remaining sub-blocks of the extension are drained until giflib returns none.
        while (block != nullptr)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return refusal(PreviewOutcome::unreadable, "GIF: a damaged extension");
    }
    // The loop ended without a frame; a read error is reported over a missing frame.
    if (reader.has_read_failed)
        return refusal(PreviewOutcome::read_failed, "the file could not be read");
    return refusal(PreviewOutcome::unreadable, "GIF: no frame");
}

// ---- WebP -------------------------------------------------------------------------------------

Decoded decode_webp(const Task& task) {
    // WebP is read whole, so the file's size is checked before any of it is read.
    if (task.source.size_bytes > task.limits.max_whole_file_bytes)
        return refusal(PreviewOutcome::too_large,
                       "WebP: a file of " + std::to_string(task.source.size_bytes) + " bytes, more than " +
                           std::to_string(task.limits.max_whole_file_bytes));
    std::optional<std::vector<unsigned char>> whole = read_whole_file(task.source);
    if (!whole)
        return refusal(PreviewOutcome::read_failed, "the file could not be read");
    const std::vector<unsigned char>& file = *whole;
    // An animation's first frame; its own offset on the canvas is left aside.
    const WebPData data{file.data(), file.size()};
    // The demuxer reads from the bytes in file, which lives until the function returns.
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr)
        return refusal(PreviewOutcome::unreadable, "WebP: not a readable WebP file");
    WebPIterator frame{};
    // Frames are counted from 1.
    if (WebPDemuxGetFrame(demuxer, 1, &frame) == 0) {
        WebPDemuxDelete(demuxer);
        return refusal(PreviewOutcome::unreadable, "WebP: no frame");
    }
    // The fragment's bytes lie within file, so they stay usable after the iterator is released.
    const std::uint8_t* bytes = frame.fragment.bytes;
    const std::size_t size = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame);
    WebPBitstreamFeatures features{};
    Decoded decoded;
    WebPDecoderConfig config{};
    // The decoder config is set up only when the features could be read.
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK || !WebPInitDecoderConfig(&config)) {
        decoded = refusal(PreviewOutcome::unreadable, "WebP: a damaged header");
    } else if (auto refused = refuse_if_too_many(static_cast<std::uint64_t>(features.width),
                                                 static_cast<std::uint64_t>(features.height), task.limits)) {
        decoded = std::move(*refused);
    } else {
        // A lossless picture is decoded whole, four bytes a pixel, and an alpha plane one byte.
        const auto pixels =
            static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
        // Format 1 is lossy and counts nothing for its pixels; any other value counts four bytes a
        // pixel. For example a 5000 x 5000 lossless picture with alpha needs 25,000,000 x 5 =
        // 125,000,000 bytes and is refused.
        const std::uint64_t whole_bytes =
            pixels * ((features.format != 1 ? 4 : 0) + (features.has_alpha ? 1 : 0));
        if (whole_bytes > task.limits.max_decode_bytes) {
            decoded = refusal(PreviewOutcome::too_large,
                              "WebP: decoding " +
                                  pixels_text(static_cast<std::uint64_t>(features.width),
                                              static_cast<std::uint64_t>(features.height)) +
                                  " would need " + std::to_string(whole_bytes) + " bytes");
        } else {
            const PixelSize out = fit_in_box(static_cast<std::uint64_t>(features.width),
                                             static_cast<std::uint64_t>(features.height), task.box_pixels);
            // libwebp scales while it decodes, so the output is already the preview's size and
            // needs no shrinker.
            config.options.use_scaling = 1;
            config.options.scaled_width = out.width;
            config.options.scaled_height = out.height;
            // The output rows are four bytes a pixel with alpha and three without, matching the
            // two branches below.
            config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
            if (WebPDecode(bytes, size, &config) != VP8_STATUS_OK) {
                decoded = refusal(PreviewOutcome::unreadable, "WebP: damaged picture data");
            } else {
                decoded.outcome = PreviewOutcome::made;
                decoded.image = {out.width, out.height,
                                 std::vector<unsigned char>(static_cast<std::size_t>(out.width) *
                                                            static_cast<std::size_t>(out.height) * 3)};
                // libwebp allocated this buffer itself; rows are stride bytes apart, which may be
                // more than the pixels need.
                const WebPRGBABuffer& buffer = config.output.u.RGBA;
                for (int y = 0; y < out.height; ++y) {
                    const std::uint8_t* row = buffer.rgba + static_cast<std::ptrdiff_t>(y) * buffer.stride;
                    unsigned char* rgb =
                        decoded.image.pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) * 3;
                    if (features.has_alpha)
                        put_on_white(row, rgb, out.width);
                    else
                        std::memcpy(rgb, row, static_cast<std::size_t>(out.width) * 3);
                }
                // Frees the decoder's output once its pixels are copied into the preview.
                WebPFreeDecBuffer(&config.output);
            }
        }
    }
    // Deleted on every path after the demuxer was made.
    WebPDemuxDelete(demuxer);
    return decoded;
}

// ---- JPEG output ------------------------------------------------------------------------------

struct EncodeState {
    jpeg_compress_struct cinfo{};
    JpegError error{};
    // Allocated by jpeg_mem_dest as the encoder writes; size holds how many bytes it wrote.
    unsigned char* buffer = nullptr; // libjpeg's, freed with free()
    unsigned long size = 0;
};

// All libjpeg encoder calls, under jpeg_fail's longjmp; false when it failed.
bool run_encoder(EncodeState& state, const RgbImage& image, int quality) {
    jpeg_compress_struct& cinfo = state.cinfo;
    // Only jpeg_fail's jump makes setjmp return non-zero.
    if (setjmp(state.error.jump) != 0)
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &state.buffer, &state.size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Called after in_color_space is set, since the defaults are chosen from it.
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation tables within baseline JPEG's limits.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes a non-const row pointer but only reads input rows while compressing.
        JSAMPROW rows[1] = {const_cast<unsigned char*>(image.pixels.data()) +
                            static_cast<std::size_t>(cinfo.next_scanline) *
                                static_cast<std::size_t>(image.width) * 3};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

std::optional<std::string> encode_jpeg(const RgbImage& image, int quality) {
    EncodeState state;
    // The encoder shares jpeg_fail and jpeg_quiet with the decoder; its outcome is never read,
    // only whether the write finished.
    state.cinfo.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = jpeg_fail;
    state.error.manager.emit_message = jpeg_quiet;
    const bool is_written = run_encoder(state, image, quality);
    // Called whether or not the write finished, since cinfo lives in state.
    jpeg_destroy_compress(&state.cinfo);
    std::optional<std::string> jpeg;
    if (is_written)
        jpeg.emplace(reinterpret_cast<const char*>(state.buffer), state.size);
    // Freed on every path; free on a null pointer does nothing.
    std::free(state.buffer);
    return jpeg;
}

} // namespace

Preview make_preview(const PictureSource& source, int box_pixels, const PreviewLimits& limits) {
    // Twelve bytes, enough for picture_format_of to tell WebP; a shorter file gives fewer.
    unsigned char head[12] = {};
    const std::ptrdiff_t got = source.read_at(0, head, sizeof head);
    // Only a read error stops here; a short or empty file goes on with the bytes it gave.
    if (got < 0)
        return {PreviewOutcome::read_failed, {}, 0, 0, "the file could not be read"};
    // The box is at least 1, and the deadline starts here, so reading and decoding share one
    // max_decode_time.
    const Task task{source, std::max(box_pixels, 1), limits, Clock::now() + limits.max_decode_time};
    Decoded decoded;
    // Only the bytes actually read are passed, so zeros past the end of a short file are never
    // read as a format's signature.
    switch (picture_format_of(head, static_cast<std::size_t>(got))) {
    case PictureFormat::jpeg:
        decoded = decode_jpeg(task);
        break;
    case PictureFormat::png:
        decoded = decode_png(task);
        break;
    case PictureFormat::gif:
        decoded = decode_gif(task);
        break;
    case PictureFormat::webp:
        decoded = decode_webp(task);
        break;
    case PictureFormat::unknown:
        return {PreviewOutcome::unreadable, {}, 0, 0, "not a JPEG, PNG, GIF or WebP file"};
    }
    // A refusal keeps the decoder's outcome and reason and returns no picture.
    if (decoded.outcome != PreviewOutcome::made)
        return {decoded.outcome, {}, 0, 0, std::move(decoded.reason)};
    // Only a JPEG gives an orientation other than 1, so other formats are not turned.
    const RgbImage upright = apply_orientation(std::move(decoded.image), decoded.orientation);
    std::optional<std::string> jpeg = encode_jpeg(upright, limits.jpeg_quality);
    if (!jpeg)
        return {PreviewOutcome::unreadable, {}, 0, 0, "the preview could not be written"};
    // The size reported is that of the upright picture, which swaps sides when the orientation
    // turns it.
    return {PreviewOutcome::made, std::move(*jpeg), upright.width, upright.height, {}};
}

} // namespace scripts::pictures
