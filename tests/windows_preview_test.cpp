// Previews on Windows, through the Windows Imaging Component (under wine in our tests): pictures
// made by WIC's own encoders and a few small files made by ImageMagick, each read back by WIC for
// its size and the colour of its corners; what is no picture, and a header that lies.
#include <windows.h>

#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "scripts/pictures/preview.h"

namespace {

using scripts::pictures::Preview;
using scripts::pictures::PreviewOutcome;

// Made by ImageMagick: 16 x 8, red with a blue top-left quarter, stored on its side:
// exiftool added EXIF orientation 6 (turn a quarter clockwise to show).
constexpr unsigned char sideways_jpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
    0x01, 0x00, 0x00, 0xff, 0xe1, 0x00, 0x62, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x4d, 0x4d, 0x00, 0x2a,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x05, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00,
    0x00, 0x01, 0x1a, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4a, 0x01, 0x1b, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x52, 0x01, 0x28, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x01, 0x00, 0x00, 0x02, 0x13, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x04,
    0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07, 0x07, 0x06, 0x08, 0x0c, 0x0a,
    0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d, 0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10,
    0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f, 0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14,
    0x15, 0x14, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x03, 0x04, 0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09,
    0x14, 0x0d, 0x0b, 0x0d, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x10, 0x03, 0x01, 0x11, 0x00, 0x02,
    0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x08, 0xff, 0xc4, 0x00, 0x18, 0x10, 0x00,
    0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17,
    0x65, 0xa4, 0xe2, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x07, 0xff, 0xc4, 0x00, 0x18, 0x11, 0x00, 0x02, 0x03,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x65, 0xa3,
    0xe3, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x8d, 0x95,
    0x32, 0x95, 0xf4, 0x5c, 0x19, 0xb8, 0x7b, 0xf1, 0x11, 0xab, 0xc4, 0xad, 0x3a, 0x8f, 0x80, 0xe0, 0xc6,
    0x3f, 0xff, 0xd9,
};

// The same picture as a lossy WebP.
constexpr unsigned char small_webp[] = {
    0x52, 0x49, 0x46, 0x46, 0x4e, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38,
    0x20, 0x42, 0x00, 0x00, 0x00, 0x30, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x10, 0x00, 0x08, 0x00,
    0x02, 0x00, 0x34, 0x25, 0xa8, 0x02, 0x74, 0xba, 0x01, 0xf8, 0x00, 0x03, 0x15, 0xbe, 0xf0,
    0x80, 0x00, 0xfe, 0xfd, 0x02, 0x00, 0x91, 0x9f, 0xfc, 0x71, 0x7f, 0xfe, 0x66, 0x4a, 0xa7,
    0xf9, 0xb2, 0x9e, 0x53, 0x3e, 0x89, 0x7f, 0xf9, 0x9c, 0xdf, 0xfe, 0x52, 0x53, 0x97, 0xf2,
    0xa1, 0xfe, 0x40, 0x7f, 0xc8, 0x0f, 0xff, 0x8f, 0x20, 0x00, 0x00,
};

// 30 x 20, two frames: blue, then red.
constexpr unsigned char two_frame_gif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x1e, 0x00, 0x14, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00,
    0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53,
    0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
    0x1e, 0x00, 0x14, 0x00, 0x00, 0x02, 0x17, 0x84, 0x8f, 0xa9, 0xcb, 0xed, 0x0f, 0xa3, 0x9c, 0xb4, 0xda,
    0x8b, 0xb3, 0xde, 0xbc, 0xfb, 0x0f, 0x86, 0xe2, 0x48, 0x96, 0x66, 0x52, 0x00, 0x00, 0x21, 0xf9, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x14, 0x00, 0x80, 0xff, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x02, 0x17, 0x84, 0x8f, 0xa9, 0xcb, 0xed, 0x0f, 0xa3, 0x9c, 0xb4, 0xda, 0x8b,
    0xb3, 0xde, 0xbc, 0xfb, 0x0f, 0x86, 0xe2, 0x48, 0x96, 0x66, 0x52, 0x00, 0x00, 0x3b,
};

struct Bgra {
    int blue, green, red, alpha;
};

constexpr Bgra blue{255, 0, 0, 255};
constexpr Bgra red{0, 0, 255, 255};
constexpr Bgra green{0, 255, 0, 255};
constexpr Bgra white{255, 255, 255, 255};
constexpr Bgra clear{0, 0, 0, 0};

struct Picture {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> bgra;
    Bgra at(UINT x, UINT y) const {
        const BYTE* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

class WicPreviews : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_))));
    }
    void TearDown() override {
        if (factory_ != nullptr)
            factory_->Release();
        CoUninitialize();
    }

    // A picture of `width` x `height` coloured by `colour`, written by WIC's encoder of `container`.
    std::string encode(const GUID& container, UINT width, UINT height,
                       const std::function<Bgra(UINT x, UINT y)>& colour) {
        std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height * 4);
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                const Bgra c = colour(x, y);
                BYTE* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                p[0] = static_cast<BYTE>(c.blue);
                p[1] = static_cast<BYTE>(c.green);
                p[2] = static_cast<BYTE>(c.red);
                p[3] = static_cast<BYTE>(c.alpha);
            }
        IStream* stream = nullptr;
        IWICBitmapEncoder* encoder = nullptr;
        IWICBitmapFrameEncode* frame = nullptr;
        IWICBitmap* bitmap = nullptr;
        std::string bytes;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
            SUCCEEDED(factory_->CreateEncoder(container, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(factory_->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                                       static_cast<UINT>(pixels.size()), pixels.data(),
                                                       &bitmap)) &&
            SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->WriteSource(bitmap, nullptr)) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
            HGLOBAL memory = nullptr;
            STATSTG status{};
            GetHGlobalFromStream(stream, &memory);
            stream->Stat(&status, STATFLAG_NONAME);
            bytes.assign(static_cast<const char*>(GlobalLock(memory)),
                         static_cast<std::size_t>(status.cbSize.QuadPart));
            GlobalUnlock(memory);
        }
        for (IUnknown* object : {static_cast<IUnknown*>(bitmap), static_cast<IUnknown*>(frame),
                                 static_cast<IUnknown*>(encoder), static_cast<IUnknown*>(stream)})
            if (object != nullptr)
                object->Release();
        return bytes;
    }

    Picture decode(const std::string& bytes) {
        Picture picture;
        IWICStream* stream = nullptr;
        IWICBitmapDecoder* decoder = nullptr;
        IWICBitmapFrameDecode* frame = nullptr;
        IWICFormatConverter* converter = nullptr;
        if (SUCCEEDED(factory_->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                                   static_cast<DWORD>(bytes.size()))) &&
            SUCCEEDED(factory_->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                        &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) &&
            SUCCEEDED(frame->GetSize(&picture.width, &picture.height)) &&
            SUCCEEDED(factory_->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                            nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
            picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
            if (FAILED(converter->CopyPixels(nullptr, picture.width * 4,
                                             static_cast<UINT>(picture.bgra.size()), picture.bgra.data())))
                picture.bgra.clear();
        }
        for (IUnknown* object : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                                 static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(stream)})
            if (object != nullptr)
                object->Release();
        return picture;
    }

    IWICImagingFactory* factory_ = nullptr;
};

Preview preview_of_bytes(const std::string& bytes, int box) {
    const scripts::pictures::PictureSource source{
        [&bytes](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            if (offset >= bytes.size())
                return std::ptrdiff_t{0};
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, count);
            return static_cast<std::ptrdiff_t>(count);
        },
        bytes.size()};
    return scripts::pictures::make_preview(source, box, {});
}

void expect_near(Bgra got, Bgra wanted, const char* where) {
    constexpr int tolerance = 40;
    EXPECT_NEAR(got.red, wanted.red, tolerance) << where;
    EXPECT_NEAR(got.green, wanted.green, tolerance) << where;
    EXPECT_NEAR(got.blue, wanted.blue, tolerance) << where;
}

// Wine's JPEG decoder reads no metadata, so no orientation: there the picture stays as stored.
bool is_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

TEST_F(WicPreviews, EachFormatComesOutUprightInTheBoxWithItsColours) {
    struct Case {
        const char* label;
        std::string bytes;
        int box;
        UINT width, height;
        Bgra top_left, top_right, bottom_right;
    };
    const auto blue_quarter = [](UINT w, UINT h) {
        return [w, h](UINT x, UINT y) { return x < w / 2 && y < h / 2 ? blue : red; };
    };
    const std::vector<Case> cases = {
        {"JPEG", encode(GUID_ContainerFormatJpeg, 1200, 800, blue_quarter(1200, 800)), 512, 512, 341, blue,
         red, red},
        {"JPEG for the screen box", encode(GUID_ContainerFormatJpeg, 1200, 800, blue_quarter(1200, 800)),
         2048, 1200, 800, blue, red, red},
        {"PNG with alpha on white",
         encode(GUID_ContainerFormatPng, 800, 600,
                [](UINT x, UINT y) { return x >= 400 && y >= 300 ? green : clear; }),
         512, 512, 384, white, white, green},
        is_wine() ? Case{"JPEG with EXIF orientation 6, kept as stored where it cannot be read (wine)",
                         bytes_of(sideways_jpeg, sizeof sideways_jpeg), 512, 16, 8, blue, red, red}
                  : Case{"JPEG with EXIF orientation 6", bytes_of(sideways_jpeg, sizeof sideways_jpeg), 512,
                         8, 16, red, blue, red},
        {"GIF's first frame", bytes_of(two_frame_gif, sizeof two_frame_gif), 512, 30, 20, blue, blue, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.bytes.empty());
        const Preview preview = preview_of_bytes(c.bytes, c.box);
        ASSERT_EQ(preview.outcome, PreviewOutcome::made) << preview.reason;
        const Picture back = decode(preview.jpeg);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        ASSERT_FALSE(back.bgra.empty());
        expect_near(back.at(1, 1), c.top_left, "top left");
        expect_near(back.at(back.width - 2, 1), c.top_right, "top right");
        expect_near(back.at(back.width - 2, back.height - 2), c.bottom_right, "bottom right");
    }
}

TEST_F(WicPreviews, WebPIsPreviewedWhereTheSystemDecodesIt) {
    const Preview preview = preview_of_bytes(bytes_of(small_webp, sizeof small_webp), 512);
    if (preview.outcome != PreviewOutcome::made) {
        // Wine has no WebP decoder: the handler sends the glyph in the picture's place.
        std::cout << "no WebP decoder here (" << preview.reason << "): the glyph is sent instead\n";
        EXPECT_EQ(preview.outcome, PreviewOutcome::unreadable);
        EXPECT_TRUE(preview.jpeg.empty());
        return;
    }
    const Picture back = decode(preview.jpeg);
    EXPECT_EQ(back.width, 16U);
    EXPECT_EQ(back.height, 8U);
}

TEST_F(WicPreviews, WhatIsNoPictureOrLiesIsRefused) {
    std::string huge = bytes_of(sideways_jpeg, sizeof sideways_jpeg);
    for (std::size_t at = 2; at + 9 < huge.size(); ++at)
        if (static_cast<unsigned char>(huge[at]) == 0xFF &&
            static_cast<unsigned char>(huge[at + 1]) == 0xC0) {
            huge.replace(at + 5, 4, "\xFD\xE8\xFD\xE8"); // 65000 x 65000
            break;
        }
    struct Case {
        const char* label;
        std::string bytes;
        PreviewOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"text named as a picture", "only text\n", PreviewOutcome::unreadable},
        {"JPEG start and nothing more", "\xFF\xD8\xFF", PreviewOutcome::unreadable},
        {"JPEG claiming 65000 x 65000", huge, PreviewOutcome::too_large},
        // Within the pixel limit, over what the decoder may hold whole here.
        {"PNG claiming 6000 x 6000",
         encode(GUID_ContainerFormatPng, 6000, 6000, [](UINT, UINT) { return blue; }),
         PreviewOutcome::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Preview preview = preview_of_bytes(c.bytes, 512);
        EXPECT_EQ(preview.outcome, c.outcome) << preview.reason;
    }
}

} // namespace
