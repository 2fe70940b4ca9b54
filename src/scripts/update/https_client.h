// One HTTPS GET with a verified server certificate and bounded time and size: libcurl on Linux
// (https_client_posix.cpp), WinHTTP on Windows (https_client_win.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace scripts {

struct HttpsRequest {
    std::string url;
    // PEM file of the roots to trust instead of the system's; empty trusts the system's roots.
    std::string ca_bundle_path;
    long max_redirects = 5;
    std::chrono::milliseconds connect_timeout_ms{10'000};
    std::chrono::milliseconds total_timeout_ms{15'000};
    std::size_t max_body_bytes = 64 * 1024;
};

struct HttpsResponse {
    long status_code = 0;
    std::string body; // the bytes as received, whatever the status code
};

// A request that did not produce a whole response. what() is the library's own text of the failure
// (libcurl's or WinHTTP's), or a sentence of ours for a body over the size limit.
class HttpsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Performs one GET of `request.url` on the calling thread, following redirects (HTTPS only, up to
// `max_redirects`). The server's certificate and host name are always verified. Sends no headers of
// its own beyond the library's defaults and uses no proxy. Throws HttpsError on any failure.
HttpsResponse https_get(const HttpsRequest& request);

} // namespace scripts
