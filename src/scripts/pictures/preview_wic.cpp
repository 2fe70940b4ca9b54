// Previews on Windows, over the Windows Imaging Component: the decoder of the file's format,
// IWICBitmapScaler down to the box, IWICFormatConverter to premultiplied BGRA (put on white here),
// the orientation from the frame's metadata, and WIC's own JPEG encoder. Each call runs on the
// calling thread in the multithreaded apartment it joins for the call.
//
// WIC takes the file from memory, so a file is read whole (up to max_whole_file_bytes), and its
// decoders may hold the whole picture, four bytes a pixel (wine's JPEG decoder does, as it opens
// the file): a picture may have at most a quarter of max_decode_bytes in pixels, as its header
// claims before any decoder sees it and as the decoder then finds.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scripts/pictures/pixels.h"
#include "scripts/pictures/preview.h"

namespace scripts::pictures {

namespace {

// Owns one reference to a COM object.
template <class Interface> class Com {
  public:
    // Holds one reference, filled through put() by a creating call and released once by the
    // destructor; copying is deleted so the same reference can never be released twice.
    Com() = default;
    ~Com() {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    Interface** put() { return &pointer_; }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

  private:
    Interface* pointer_ = nullptr;
};

// Joins the multithreaded apartment for one preview, and leaves it after.
class Apartment {
  public:
    // Keeps the result so the destructor calls CoUninitialize only after a join that succeeded
    // (S_OK or S_FALSE); RPC_E_CHANGED_MODE is usable but was no join, so it leaves nothing to
    // undo.
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    // Also when this thread had joined another apartment: WIC's objects are free-threaded.
    bool is_usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

  private:
    HRESULT result_;
};

// A refusal carries no JPEG bytes and a 0 x 0 size, only the outcome and the reason for the
// caller.
Preview refusal(PreviewOutcome outcome, std::string reason) {
    return {outcome, {}, 0, 0, std::move(reason)};
}

// Gives the step name followed by the HRESULT as eight hex digits; snprintf cuts the text at 95
// characters.
std::string hresult_text(const char* step, HRESULT result) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step, static_cast<unsigned long>(result));
    return text;
}

// The EXIF orientation of a JPEG frame, 1 without one.
int orientation_of(IWICBitmapFrameDecode* frame) {
    // Each failure here, whether no query reader, no tag 274 in the APP1 IFD, or a value that is
    // not an unsigned short, leaves the orientation at 1 (upright).
    Com<IWICMetadataQueryReader> reader;
    if (FAILED(frame->GetMetadataQueryReader(reader.put())))
        return 1;
    PROPVARIANT value;
    // The value is initialised before the query so that PropVariantClear on the next lines is
    // valid whether or not the query filled it.
    PropVariantInit(&value);
    int orientation = 1;
    if (SUCCEEDED(reader->GetMetadataByName(L"/app1/ifd/{ushort=274}", &value)) && value.vt == VT_UI2)
        orientation = value.uiVal;
    PropVariantClear(&value);
    return orientation;
}

std::optional<std::string> encode_jpeg(IWICImagingFactory* factory, const RgbImage& image, int quality) {
    Com<IStream> stream;
    // TRUE ties the HGLOBAL to the stream, so it is freed when `stream` is released at return; the
    // bytes are therefore copied into a string before then.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())))
        return std::nullopt;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.put(), options.put())))
        return std::nullopt;
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value{};
    value.vt = VT_R4;
    // Maps the quality from 0..100 to WIC's 0..1 scale; for example, 85 becomes 0.85F.
    value.fltVal = static_cast<float>(quality) / 100.0F;
    options->Write(1, &option, &value); // an encoder without the option keeps its own quality
    // WIC's 24-bit format is BGR.
    std::vector<BYTE> bgr(image.pixels.size());
    // Swaps the first and third byte of each 3-byte pixel. Rows stay packed without padding, which
    // matches the stride of width * 3 passed to WritePixels.
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        bgr[i] = image.pixels[i + 2];
        bgr[i + 1] = image.pixels[i + 1];
        bgr[i + 2] = image.pixels[i];
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    const auto stride = static_cast<UINT>(image.width) * 3;
    // SetPixelFormat may replace the format with the closest one the encoder supports; anything
    // but 24bppBGR would not match `bgr`'s layout, so it is refused. The frame is committed before
    // the encoder.
    if (FAILED(frame->Initialize(options.get())) ||
        FAILED(frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height))) ||
        FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR ||
        FAILED(frame->WritePixels(static_cast<UINT>(image.height), stride, static_cast<UINT>(bgr.size()),
                                  bgr.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return std::nullopt;
    HGLOBAL memory = nullptr;
    STATSTG status{};
    // Stat gives the number of bytes written, which is what gets copied; the HGLOBAL can be larger
    // than that.
    if (FAILED(GetHGlobalFromStream(stream.get(), &memory)) || FAILED(stream->Stat(&status, STATFLAG_NONAME)))
        return std::nullopt;
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr)
        return std::nullopt;
    std::string jpeg(static_cast<const char*>(bytes), static_cast<std::size_t>(status.cbSize.QuadPart));
    GlobalUnlock(memory);
    return jpeg;
}

} // namespace

Preview make_preview(const PictureSource& source, int box_pixels, const PreviewLimits& limits) {
    // Refuses by the file size alone, before anything is read into memory.
    if (source.size_bytes > limits.max_whole_file_bytes)
        return refusal(PreviewOutcome::too_large, "a file of " + std::to_string(source.size_bytes) +
                                                      " bytes, more than " +
                                                      std::to_string(limits.max_whole_file_bytes));
    std::optional<std::vector<unsigned char>> whole = read_whole_file(source);
    if (!whole)
        return refusal(PreviewOutcome::read_failed, "the file could not be read");
    std::vector<unsigned char>& file = *whole;
    const PictureFormat format = picture_format_of(file.data(), file.size());
    if (format == PictureFormat::unknown)
        return refusal(PreviewOutcome::unreadable, "not a JPEG, PNG, GIF or WebP file");
    // Checked before any decoder sees the file: some decode all they are told of as they open it.
    const std::optional<PixelSize> claimed = claimed_size_of(file.data(), file.size());
    if (!claimed)
        return refusal(PreviewOutcome::unreadable, "no picture header");
    // Clamping at zero before widening stops a negative size from becoming a huge unsigned count.
    // For example, 8000 x 6000 gives 48,000,000 pixels, which needs 192,000,000 bytes at four per
    // pixel.
    const auto claimed_pixels = static_cast<std::uint64_t>(std::max(claimed->width, 0)) *
                                static_cast<std::uint64_t>(std::max(claimed->height, 0));
    if (claimed->width < 0 || claimed_pixels > limits.max_pixels)
        return refusal(PreviewOutcome::too_large, "it claims " + std::to_string(claimed->width) + " x " +
                                                      std::to_string(claimed->height) +
                                                      " pixels, more than " +
                                                      std::to_string(limits.max_pixels));
    if (claimed_pixels * 4 > limits.max_decode_bytes)
        return refusal(PreviewOutcome::too_large, "decoding " + std::to_string(claimed->width) + " x " +
                                                      std::to_string(claimed->height) +
                                                      " pixels would need " +
                                                      std::to_string(claimed_pixels * 4) + " bytes");

    // Declared before every Com object, so all of them are released before the apartment is left.
    const Apartment apartment;
    if (!apartment.is_usable())
        return refusal(PreviewOutcome::unreadable, "COM could not be started");
    Com<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
    if (FAILED(result))
        return refusal(PreviewOutcome::unreadable, hresult_text("the imaging factory", result));
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(result = factory->CreateStream(stream.put())) ||
        FAILED(result = stream->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size()))))
        return refusal(PreviewOutcome::unreadable, hresult_text("reading from memory", result));
    if (FAILED(result = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                         WICDecodeMetadataCacheOnDemand, decoder.put())))
        return refusal(PreviewOutcome::unreadable, hresult_text("finding a decoder", result));
    if (FAILED(result = decoder->GetFrame(0, frame.put())))
        return refusal(PreviewOutcome::unreadable, hresult_text("reading the first frame", result));
    UINT width = 0;
    UINT height = 0;
    // A frame of zero width or height is refused here, so the scaler and the buffer sizes below
    // never see a zero.
    if (FAILED(result = frame->GetSize(&width, &height)) || width == 0 || height == 0)
        return refusal(PreviewOutcome::unreadable, hresult_text("reading the size", result));
    // The header checks are repeated with the decoder's own size, because it may differ from what
    // the header claimed.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > limits.max_pixels)
        return refusal(PreviewOutcome::too_large, "it claims " + std::to_string(width) + " x " +
                                                      std::to_string(height) + " pixels, more than " +
                                                      std::to_string(limits.max_pixels));
    if (pixels * 4 > limits.max_decode_bytes)
        return refusal(PreviewOutcome::too_large, "decoding " + std::to_string(width) + " x " +
                                                      std::to_string(height) + " pixels would need " +
                                                      std::to_string(pixels * 4) + " bytes");
    // Only JPEG frames are asked for EXIF orientation; every other format is treated as upright.
    const int orientation = format == PictureFormat::jpeg ? orientation_of(frame.get()) : 1;

    // The scaler produces `out` directly from the frame, and the converter then turns its pixels
    // into premultiplied BGRA, four bytes each.
    const PixelSize out = fit_in_box(width, height, box_pixels);
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    if (FAILED(result = factory->CreateBitmapScaler(scaler.put())) ||
        FAILED(result = scaler->Initialize(frame.get(), static_cast<UINT>(out.width),
                                           static_cast<UINT>(out.height), WICBitmapInterpolationModeFant)) ||
        FAILED(result = factory->CreateFormatConverter(converter.put())) ||
        FAILED(result =
                   converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                         nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return refusal(PreviewOutcome::unreadable, hresult_text("scaling", result));
    const auto stride = static_cast<UINT>(out.width) * 4;
    // The buffer is exactly stride * rows, and CopyPixels with a null rectangle fills it for the
    // whole scaled picture.
    std::vector<BYTE> bgra(static_cast<std::size_t>(stride) * static_cast<std::size_t>(out.height));
    if (FAILED(result = converter->CopyPixels(nullptr, stride, static_cast<UINT>(bgra.size()), bgra.data())))
        return refusal(PreviewOutcome::unreadable, hresult_text("decoding", result));
    // Premultiplied: white behind is the colour plus what the alpha leaves uncovered.
    RgbImage image{out.width, out.height, std::vector<unsigned char>(bgra.size() / 4 * 3)};
    for (std::size_t from = 0, to = 0; from < bgra.size(); from += 4, to += 3) {
        // The output is RGB while the source is BGRA, so the channels are written in reverse. For
        // example, B=0, G=0, R=128, A=128 leaves 127 uncovered, giving R 255, G 127, B 127; min
        // keeps any sum at 255.
        const int uncovered = 255 - bgra[from + 3];
        image.pixels[to] = static_cast<unsigned char>(std::min(255, bgra[from + 2] + uncovered));
        image.pixels[to + 1] = static_cast<unsigned char>(std::min(255, bgra[from + 1] + uncovered));
        image.pixels[to + 2] = static_cast<unsigned char>(std::min(255, bgra[from] + uncovered));
    }
    // The width and height are taken from `upright`, because rotating the image may swap them.
    const RgbImage upright = apply_orientation(std::move(image), orientation);
    // The factory is passed in so that the JPEG is encoded inside the same apartment the decoding
    // used.
    std::optional<std::string> jpeg = encode_jpeg(factory.get(), upright, limits.jpeg_quality);
    if (!jpeg)
        return refusal(PreviewOutcome::unreadable, "the preview could not be written");
    return {PreviewOutcome::made, std::move(*jpeg), upright.width, upright.height, {}};
}

} // namespace scripts::pictures
