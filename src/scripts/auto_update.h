// AutoUpdate: the one-shot update check, and the payload of "Software Update".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hub/signal_hub.h"

namespace scripts {

struct SoftwareUpdate {
    static constexpr std::string_view name = "Software Update";
    std::string message; // always "update"
    std::string url;     // the download page
};

// Fetches the update service's version document once and announces "Software Update" when it names a
// newer version than the running one. Runs as an abandoned background thread (start_background):
// nobody waits for it, and the process may end while the request is under way.
class AutoUpdate {
  public:
    // `server_url` is the service's base URL (scheme and host, no trailing slash); `program_version`
    // is one marker character followed by a version number. `ca_bundle_path` replaces the system's
    // trusted roots and `output` standard output; both exist for tests only.
    AutoUpdate(std::string server_url, std::string program_name, std::string program_version,
               std::string ca_bundle_path = {}, std::FILE* output = stdout);

    // The thread's body: one check, then return. Every failure becomes one line on `output`.
    void run();

    // Announces "Software Update" on the calling thread, naming no sender.
    void send(const std::string& message, const std::string& url);

    // Written by the constructor, only read afterwards.
    const std::string server_url;
    const std::string program_name;
    const std::string program_version;

  private:
    void check_for_update();
    void report_failure(std::string_view text);

    const std::string ca_bundle_path_;
    std::FILE* const output_;
};

// The form of a program name in the service's paths: lower case, words joined by "_".
std::string name_segment(std::string_view program_name);

// Whether the version document names a greater version than `program_version`. The first character
// of each is a marker and is not examined. Throws std::runtime_error when either remainder is not a
// version number.
bool is_newer_version(std::string_view version_document, std::string_view program_version);

} // namespace scripts
