// Validators, decode turns and the file read for the previews of pictures.
#include "scripts/http/pages/picture_previews.h"

#include <algorithm>

#include "scripts/http/pages/shared_budget.h"

namespace scripts {

namespace {

// Never destroyed: connection threads may still wait on them while the process exits.
SharedBudget& decodes_admitted() {
    static SharedBudget* const admitted = new SharedBudget;
    return *admitted;
}

SharedBudget& decodes_running() {
    static SharedBudget* const running = new SharedBudget;
    return *running;
}

} // namespace

std::string preview_entity_tag(std::string_view file_tag, PreviewSize size) {
    std::string tag(file_tag);
    // Inside the quotes, so that the tag stays one quoted string, strong like the file's.
    const std::size_t end = !tag.empty() && tag.back() == '"' ? tag.size() - 1 : tag.size();
    tag.insert(end, size == PreviewSize::thumbnail ? "-thumbnail" : "-screen");
    return tag;
}

DecodeTurn::DecodeTurn(const HttpSettings& settings, const std::function<bool()>& is_client_gone) {
    const std::uint64_t running_limit = settings.max_previews_at_once;
    // Admitted: those running and those waiting; a request beyond that is not kept waiting at all.
    if (!decodes_admitted().take(1, running_limit + settings.max_previews_waiting,
                                 std::chrono::milliseconds(0)))
        return;
    is_queued_ = true;
    // In the order asked, so that a grid's pictures come in the page's order.
    is_held_ = decodes_running().take(1, running_limit, settings.preview_turn_wait, is_client_gone);
    if (is_held_) {
        outcome_ = DecodeTurnOutcome::granted;
        return;
    }
    outcome_ = is_client_gone() ? DecodeTurnOutcome::client_gone : DecodeTurnOutcome::timed_out;
    end();
}

void DecodeTurn::end() {
    if (is_held_)
        decodes_running().give_back(1);
    if (is_queued_)
        decodes_admitted().give_back(1);
    is_held_ = false;
    is_queued_ = false;
}

pictures::Preview preview_of_file(const os::File& file, std::uint64_t size_bytes, PreviewSize size,
                                  const pictures::PreviewLimits& limits) {
    const pictures::PictureSource source{
        [&file](std::uint64_t offset, unsigned char* buffer, std::size_t wanted) {
            int error_number = 0;
            return os::read_at(file, offset, reinterpret_cast<char*>(buffer), wanted, error_number);
        },
        size_bytes};
    return pictures::make_preview(source, preview_box_pixels(size), limits);
}

} // namespace scripts
