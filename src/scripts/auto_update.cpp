// The update check: fetch the version document, compare, announce or report one failure line.
#include "scripts/auto_update.h"

#include <stdexcept>
#include <utility>

#include "scripts/ascii.h"
#include "scripts/update/https_client.h"
#include "scripts/update/version_number.h"

namespace scripts {

namespace {

// A version document is a few bytes; anything much larger is not one and must not fill memory.
constexpr std::size_t max_version_document_bytes = 16 * 1024;

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Drops the marker character. The body is read as UTF-8 when it is, so a marker of several bytes is
// still one character; a byte that starts no UTF-8 sequence (Latin-1, say) is one character on its own.
std::string_view without_marker(std::string_view text) {
    if (text.empty())
        return text;
    const auto lead = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    int continuation_bytes = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    while (continuation_bytes > 0 && !text.empty() &&
           (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) {
        text.remove_prefix(1);
        --continuation_bytes;
    }
    return text;
}

// The failure line stays one line whatever text a library or receiver produced.
std::string on_one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace

std::string name_segment(std::string_view program_name) {
    std::string segment;
    bool is_word_pending = false; // white space seen since the last word
    for (char c : program_name) {
        if (is_white_space(c)) {
            is_word_pending = !segment.empty();
            continue;
        }
        if (is_word_pending)
            segment += '_';
        is_word_pending = false;
        segment += ascii_lower(c);
    }
    return segment;
}

bool is_newer_version(std::string_view version_document, std::string_view program_version) {
    const auto published = parse_version_number(without_marker(version_document));
    if (!published)
        throw std::runtime_error("the version document is not a version number");
    const auto running = parse_version_number(without_marker(program_version));
    if (!running)
        throw std::runtime_error("the running version is not a version number");
    return *published > *running;
}

AutoUpdate::AutoUpdate(std::string server_url_, std::string program_name_, std::string program_version_,
                       std::string ca_bundle_path, std::FILE* output)
    : server_url(std::move(server_url_)), program_name(std::move(program_name_)),
      program_version(std::move(program_version_)), ca_bundle_path_(std::move(ca_bundle_path)),
      output_(output) {}

// Runs on the update thread. Nothing may escape: the thread is detached.
void AutoUpdate::run() {
    try {
        check_for_update();
    } catch (const std::exception& failure) {
        report_failure(failure.what());
    } catch (...) {
        report_failure("unknown failure");
    }
}

void AutoUpdate::send(const std::string& message, const std::string& url) {
    hub::send(SoftwareUpdate{message, url});
}

void AutoUpdate::check_for_update() {
    const std::string segment = name_segment(program_name);
    HttpsRequest request;
    request.url = server_url + "/updates/" + segment + "/current_version";
    request.ca_bundle_path = ca_bundle_path_;
    request.max_body_bytes = max_version_document_bytes;

    const HttpsResponse response = https_get(request);
    // The status code does not matter: an error reply whose body is a version document still counts.
    if (is_newer_version(response.body, program_version))
        send("update", server_url + "/updates/" + segment);
}

void AutoUpdate::report_failure(std::string_view text) {
    if (output_ == nullptr)
        return;
    try {
        // Two blanks after the colon; one fwrite so that the line is never split by other output.
        const std::string line = "Error in update_check: " + std::string(" ") + on_one_line(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), output_);
        std::fflush(output_);
    } catch (...) {
        // Out of memory while building the line: the line is lost, the thread still ends quietly.
    }
}

} // namespace scripts
