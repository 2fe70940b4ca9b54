/*
 * Sorts file names into pictures and videos by the text after their last dot, and reads or writes
 * the preview query that asks for a picture's thumbnail or screen-size preview.
 */
#include "scripts/http/pages/picture_names.h"

#include <algorithm>
#include <array>

#include "scripts/ascii.h"
#include "scripts/http/protocol/paths.h"

namespace scripts {
namespace {

// Whether `name` ends with "." and one of `endings`, in any case.
template <std::size_t count>
bool ends_with_one_of(std::string_view name, const std::array<std::string_view, count>& endings) {
    // Only the last dot counts, so "trip.tar.JPG" ends in "JPG" and matches "jpg"; a name whose
    // only dot comes first, such as ".png", has no ending.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view ending = name.substr(dot + 1);
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view known) { return equals_ignoring_case(known, ending); });
}

} // namespace

std::optional<PreviewSize> parse_preview_query(std::string_view query) {
    // An absent parameter compares unequal to both texts, and the comparison is exact, so
    // "preview=Thumbnail" asks for the file itself.
    const std::optional<std::string_view> value = query_parameter(query, "preview");
    if (value == "thumbnail")
        return PreviewSize::thumbnail;
    if (value == "screen")
        return PreviewSize::screen;
    return std::nullopt;
}

std::string_view preview_query(PreviewSize size) {
    return size == PreviewSize::thumbnail ? "preview=thumbnail" : "preview=screen";
}

bool is_picture_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> endings = {"jpg", "jpeg", "png", "gif", "webp"};
    return ends_with_one_of(name, endings);
}

bool is_video_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> endings = {"mp4", "m4v", "webm", "ogv"};
    return ends_with_one_of(name, endings);
}

} // namespace scripts
