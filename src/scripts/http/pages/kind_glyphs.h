// The glyph and colour of each kind of entry, held once: the listing's rows show them, and so does
// the answer for a preview that could not be made, in the place of the picture.
#pragma once

#include <string>
#include <string_view>

namespace scripts {

enum class EntryKind { folder, image, video, audio, text, archive, other };

// From the same table that gives the content type, so that a glyph never disagrees with what a
// click opens.
EntryKind entry_kind(std::string_view name, bool is_folder);

// The class of a row's link ("d", "i" ...), which gives it its kind's glyph and colour.
std::string_view kind_class(EntryKind kind);

// The custom properties that hold the kinds' colours ("--k-d:#d39100;" ...), of the light or the
// dark scheme.
std::string kind_colour_properties(bool is_dark);

// A rule for each kind's class, and for "up" (the parent folder), that sets its glyph (--g, a data
// URL for a mask) and colour (--c).
std::string kind_glyph_rules();

// A kind's glyph as a picture of its own (SVG), in its colour, lighter in the dark scheme, with a
// margin so that it sits in the middle of a square tile.
std::string kind_glyph_svg(EntryKind kind);

} // namespace scripts
