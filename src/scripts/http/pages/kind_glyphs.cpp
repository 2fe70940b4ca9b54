// The kinds' glyphs and colours, and the rules and pictures made of them.
#include "scripts/http/pages/kind_glyphs.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "scripts/http/protocol/response.h"

namespace scripts {

namespace {

// One row of looks per kind. css_class names both the row's link class and its colour property
// (--k-<class>). The glyph holds single quotes only because append_rule places it inside a
// double-quoted CSS url("..."), where a double quote would end the string.
struct KindLook {
    std::string_view css_class;
    std::string_view light_colour;
    std::string_view dark_colour;
    std::string_view glyph; // the SVG's content in a 24 x 24 box, with single quotes only
};

// In the order of EntryKind.
constexpr std::array<KindLook, 7> kind_looks = {{
    {"d", "#d39100", "#f2bf4b",
     "<path d='M2.5 6.5a2 2 0 0 1 2-2h4.3a2 2 0 0 1 1.4.6l1.5 1.4h7.8a2 2 0 0 1 2 2v9.5a2 2 0 0 1-2 2h-15a2 "
     "2 0 0 1-2-2z'/>"},
    {"i", "#2b8a3e", "#6fcf7f",
     "<path fill-rule='evenodd' d='M3 6a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM5.5 "
     "17h13l-4-5.5-3 4-2-2.5zM15.5 9.25a1.75 1.75 0 1 0 .01 0z'/>"},
    {"v", "#8e44ad", "#cf9ff5",
     "<path fill-rule='evenodd' d='M2.5 7a2 2 0 0 1 2-2h15a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-15a2 2 0 0 "
     "1-2-2zM10 8.75v6.5L15.5 12z'/>"},
    {"a", "#c2255c", "#f38bb0",
     "<path d='M9 5.8 19 3.5v11.8a2.9 2.4 0 1 1-1.8-2.2V7.6l-6.4 1.5v8.2a2.9 2.4 0 1 1-1.8-2.2z'/>"},
    {"t", "#1c6fc0", "#7cbcf7",
     "<path fill-rule='evenodd' d='M6 2.5h8l5 5V20a1.5 1.5 0 0 1-1.5 1.5h-11.5A1.5 1.5 0 0 1 4.5 20V4A1.5 "
     "1.5 0 0 1 6 2.5zM7.5 11h9v1.5h-9zM7.5 14.25h9v1.5h-9zM7.5 17.5h6V19h-6z'/>"},
    {"z", "#a65a1c", "#e0a36f",
     "<path fill-rule='evenodd' d='M6 2.5h12A1.5 1.5 0 0 1 19.5 4v16a1.5 1.5 0 0 1-1.5 1.5H6A1.5 1.5 0 0 1 "
     "4.5 20V4A1.5 1.5 0 0 1 6 2.5zM10.5 4v1.5H12V4zM12 5.5V7h1.5V5.5zM10.5 7v1.5H12V7zM12 "
     "8.5V10h1.5V8.5zM10.5 11.5h3v4h-3z'/>"},
    {"o", "#76808a", "#a3adb7",
     "<path fill-rule='evenodd' d='M6 2.5h8l5 5V20a1.5 1.5 0 0 1-1.5 1.5h-11.5A1.5 1.5 0 0 1 4.5 20V4A1.5 "
     "1.5 0 0 1 6 2.5zM14.5 4.6v2.9h2.9z'/>"},
}};

// The parent folder's arrow, in the colour of other entries.
constexpr std::string_view up_glyph =
    "<path d='M11 19V8.8l-4.3 4.3-1.4-1.4L12 5l6.7 6.7-1.4 1.4L13 8.8V19z'/>";

// Content types that make a file an archive, matched whole against content_type_for's answer.
constexpr std::string_view archive_types[] = {
    "application/zip",
    "application/gzip",
    "application/x-bzip2",
    "application/x-xz",
    "application/x-tar",
    "application/x-7z-compressed",
    "application/vnd.android.package-archive",
};

// Types outside "text/" that still count as text. entry_kind checks them before archive_types, so
// a type listed in both would be text.
constexpr std::string_view document_types[] = {
    "application/json",
    "application/xml",
    "application/pdf",
    "application/epub+zip",
};

// The kind's enum value is the row index, so kind_looks must keep EntryKind's order, one row per
// kind. A new kind needs a row at the same position.
const KindLook& look_of(EntryKind kind) {
    return kind_looks[static_cast<std::size_t>(kind)];
}

// Appends one rule shaped like .d{--c:var(--k-d);--g:url("data:image/svg+xml,<svg
// ...>glyph</svg>")}. The colour class is separate from the rule's class so that "up" can borrow
// another kind's colour. The glyph goes in unescaped, inside the double-quoted URL.
void append_rule(std::string& rules, std::string_view css_class, std::string_view colour_class,
                 std::string_view glyph) {
    rules += '.';
    rules += css_class;
    rules += "{--c:var(--k-";
    rules += colour_class;
    rules += ");--g:url(\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>";
    rules += glyph;
    rules += "</svg>\")}";
}

} // namespace

// A folder is a folder whatever its name. Otherwise the kind follows the content type: the media
// prefixes first, then text, then archives, and anything unmatched is other.
EntryKind entry_kind(std::string_view name, bool is_folder) {
    if (is_folder)
        return EntryKind::folder;
    const std::string_view type = content_type_for(name);
    if (type.starts_with("image/"))
        return EntryKind::image;
    if (type.starts_with("video/"))
        return EntryKind::video;
    if (type.starts_with("audio/"))
        return EntryKind::audio;
    if (type.starts_with("text/") ||
        std::find(std::begin(document_types), std::end(document_types), type) != std::end(document_types))
        return EntryKind::text;
    if (std::find(std::begin(archive_types), std::end(archive_types), type) != std::end(archive_types))
        return EntryKind::archive;
    return EntryKind::other;
}

std::string_view kind_class(EntryKind kind) {
    return look_of(kind).css_class;
}

// One declaration per kind, in table order. Each call gives one scheme only, so the caller asks
// once for light and once for dark and places each set where it applies.
std::string kind_colour_properties(bool is_dark) {
    std::string properties;
    for (const KindLook& look : kind_looks) {
        properties += "--k-";
        properties += look.css_class;
        properties += ':';
        properties += is_dark ? look.dark_colour : look.light_colour;
        properties += ';';
    }
    return properties;
}

// Seven kind rules, then "up". The "up" rule takes its colour from the "other" kind's property
// (--k-o) but draws its own arrow.
std::string kind_glyph_rules() {
    std::string rules;
    for (const KindLook& look : kind_looks)
        append_rule(rules, look.css_class, look.css_class, look.glyph);
    append_rule(rules, "up", look_of(EntryKind::other).css_class, up_glyph);
    return rules;
}

// The viewBox spans 48 units around the 24-unit glyph, with 12 on each side, so the glyph fills
// the middle half of the tile. The picture stands alone, so it carries both colours itself. It
// uses the light fill by default and switches to the dark fill through its own media query, rather
// than the page's --k- properties.
std::string kind_glyph_svg(EntryKind kind) {
    const KindLook& look = look_of(kind);
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='-12 -12 48 48' fill='";
    svg += look.light_colour;
    svg += "'><style>@media(prefers-color-scheme:dark){svg{fill:";
    svg += look.dark_colour;
    svg += "}}</style>";
    svg += look.glyph;
    svg += "</svg>";
    return svg;
}

} // namespace scripts
