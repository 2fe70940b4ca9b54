// What the answer to "<picture>?preview=thumbnail" or "?preview=screen" needs beside the handler:
// its validators, a turn among the few decodes allowed at once, and the preview made of the open
// file. The handler sends it, or the file's glyph when no preview can be made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "scripts/http/pages/picture_names.h"
#include "scripts/http/settings.h"
#include "scripts/os/files.h"
#include "scripts/pictures/preview.h"

namespace scripts {

// The file's entity tag with the preview's size in it: a new file gives a new preview, and the
// two sizes of one file never pass for each other.
std::string preview_entity_tag(std::string_view file_tag, PreviewSize size);

enum class DecodeTurnOutcome {
    granted,     // decode now; the turn is held until end() or destruction
    queue_full,  // max_previews_waiting wait already: answer 503 at once
    timed_out,   // no turn within preview_turn_wait: answer 503
    client_gone, // the client went away while waiting: answer nothing
};

// One of the HttpSettings::max_previews_at_once decodes that all the servers of the process run
// at once, one processor each; up to max_previews_waiting more wait for a turn, in order of
// arrival or not, and each looks every few tenths of a second whether its client is still there,
// so that one that went away frees its place.
class DecodeTurn {
  public:
    DecodeTurn(const HttpSettings& settings, const std::function<bool()>& is_client_gone);
    ~DecodeTurn() { end(); }
    DecodeTurn(const DecodeTurn&) = delete;
    DecodeTurn& operator=(const DecodeTurn&) = delete;

    DecodeTurnOutcome outcome() const { return outcome_; }
    // Gives the turn back, before the preview is sent: a slow client never holds one.
    void end();

  private:
    DecodeTurnOutcome outcome_ = DecodeTurnOutcome::queue_full;
    bool is_queued_ = false;
    bool is_held_ = false;
};

// The preview of the open `file` of `size_bytes`, read in pieces through its handle.
pictures::Preview preview_of_file(const os::File& file, std::uint64_t size_bytes, PreviewSize size,
                                  const pictures::PreviewLimits& limits);

} // namespace scripts
