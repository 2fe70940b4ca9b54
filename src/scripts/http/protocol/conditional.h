// Range requests and conditional requests: entity tags, and the answer that the
// Range, If-Range, If-None-Match and If-Modified-Since headers of a request call for.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "scripts/http/protocol/request.h"
#include "scripts/os/files.h"

namespace scripts {

// A strong entity tag of a file: size, modification time to the nanosecond and the file's
// identity, quoted. It changes whenever the file is written or replaced.
std::string entity_tag(const os::FileStatus& status);

// What a file answer must be, given the file's validators.
struct Validators {
    std::string entity_tag;
    std::time_t modified_unix_s = 0;
    // Whether the modification date, which counts whole seconds, tells this version of the file
    // from every other: only when the file was last modified at least a second before the Date of
    // the answer. A second edit within the same second would otherwise go unseen.
    bool is_date_usable = false;
};

// The validators of a file, measured on its open handle, for an answer dated `now`.
Validators validators_of(const os::FileStatus& status, std::time_t now);

// Whether a GET or HEAD is answered 304: If-None-Match when present (weak comparison, "*"
// matches), otherwise If-Modified-Since (a date that does not parse, or that lies after `now`, is
// ignored, and so is every date while the file's own is not usable).
bool is_not_modified(const RequestHead& request, const Validators& file, std::time_t now);

enum class RangeKind {
    whole,         // 200 with the whole file: no Range, one we ignore, or several ranges
    partial,       // 206 with one range
    unsatisfiable, // 416 with "Content-Range: bytes */size"
};

struct RangeAnswer {
    RangeKind kind = RangeKind::whole;
    std::uint64_t first = 0;  // partial only
    std::uint64_t length = 0; // partial only; at least 1
};

// The answer to a Range header value alone, for a file of `size_bytes`. A header that does not
// parse, or holds a reversed range, is ignored; an empty file is always sent whole; several ranges
// are answered with the whole file unless none of them is satisfiable.
RangeAnswer parse_range(std::string_view header, std::uint64_t size_bytes);

// The answer to a request's Range, honoured only when If-Range is absent or names this very file
// (its strong entity tag, or exactly its Last-Modified date while that date is usable).
RangeAnswer choose_range(const RequestHead& request, std::uint64_t size_bytes, const Validators& file);

} // namespace scripts
