// Which files the pages show as pictures or videos, and the query that asks for a picture's
// preview: "<file>?preview=thumbnail" (a grid tile) or "<file>?preview=screen" (the viewer). One
// place for both, so that the grid asks only for what the server makes.
#pragma once

#include <optional>
#include <string_view>

namespace scripts {

enum class PreviewSize { thumbnail, screen };

// The long side of each preview's box in pixels: a 256 CSS px tile at twice the pixel density, and
// a picture that fills a screen.
constexpr int preview_box_pixels(PreviewSize size) {
    return size == PreviewSize::thumbnail ? 512 : 2048;
}

// The preview a file's query (raw, without "?") asks for: one of its parameters, between "&", is
// exactly "preview=thumbnail" or "preview=screen". Anything else asks for the file itself.
std::optional<PreviewSize> parse_preview_query(std::string_view query);

// The query that asks for a preview, without "?".
std::string_view preview_query(PreviewSize size);

// Names whose ending (any case) is one of the picture formats the server makes previews of.
bool is_picture_name(std::string_view name);

// Names whose ending is a video format that browsers play in a <video> element.
bool is_video_name(std::string_view name);

} // namespace scripts
