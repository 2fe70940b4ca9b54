// The libcurl layer: one verified HTTPS GET per call, on the caller's thread.
#include "scripts/update/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace scripts {

namespace {

// curl_global_init is not thread-safe, so it runs once before the first easy handle. There is
// deliberately no curl_global_cleanup: a detached thread may still be inside libcurl at exit.
std::once_flag curl_initialised;

void initialise_curl() {
    std::call_once(curl_initialised, [] {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            throw HttpsError(curl_easy_strerror(code));
    });
}

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Collects the body up to a limit; a reply that would pass it aborts the transfer.
struct BodySink {
    std::string body;
    std::size_t max_bytes = 0;
    bool is_over_limit = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t length = size * count;
    if (length > sink.max_bytes - sink.body.size()) {
        sink.is_over_limit = true;
        return 0; // anything but `length` makes libcurl end the transfer with an error
    }
    sink.body.append(data, length);
    return length;
}

std::string too_large_text(std::size_t max_bytes) {
    return "the reply is larger than " + std::to_string(max_bytes) + " bytes";
}

template <class Value> void set_option(CURL* handle, CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
        throw HttpsError(curl_easy_strerror(code));
}

std::string_view without_trailing_space(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

} // namespace

HttpsResponse https_get(const HttpsRequest& request) {
    initialise_curl();
    EasyHandle easy(curl_easy_init());
    if (!easy)
        throw HttpsError("libcurl could not create a request");
    CURL* handle = easy.get();

    char error_text[CURL_ERROR_SIZE] = {};
    BodySink sink;
    sink.max_bytes = request.max_body_bytes;

    set_option(handle, CURLOPT_ERRORBUFFER, error_text);
    set_option(handle, CURLOPT_URL, request.url.c_str());
    set_option(handle, CURLOPT_HTTPGET, 1L);
    // Time-outs and signals: libcurl must not raise SIGALRM in a multi-threaded program.
    set_option(handle, CURLOPT_NOSIGNAL, 1L);
    set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms.count()));
    set_option(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout_ms.count()));
    // HTTPS only, for the first request and every redirect, so no hop can drop the verification.
#if LIBCURL_VERSION_NUM >= 0x075500
    set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
    set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    set_option(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    set_option(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(handle, CURLOPT_MAXREDIRS, request.max_redirects);
    set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    set_option(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!request.ca_bundle_path.empty()) {
        // Trust exactly this bundle: the built-in certificate folder would add the system's roots.
        set_option(handle, CURLOPT_CAINFO, request.ca_bundle_path.c_str());
        set_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The program reads no environment, so the *_proxy variables are ignored too.
    set_option(handle, CURLOPT_PROXY, "");
    set_option(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    set_option(handle, CURLOPT_WRITEFUNCTION, &write_body);
    set_option(handle, CURLOPT_WRITEDATA, static_cast<void*>(&sink));

    const CURLcode code = curl_easy_perform(handle);
    if (sink.is_over_limit || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpsError(too_large_text(request.max_body_bytes));
    if (code != CURLE_OK) {
        const std::string_view detail = without_trailing_space(error_text);
        std::string text(detail.empty() ? std::string_view(curl_easy_strerror(code)) : detail);
        // A time-out during the handshake is worded as that step's ("SSL connection timeout"); say
        // what happened the same way whichever step it struck.
        if (code == CURLE_OPERATION_TIMEDOUT && text.find("timed out") == std::string::npos)
            text = "Operation timed out (" + text + ")";
        throw HttpsError(text);
    }

    HttpsResponse response;
    if (const CURLcode info = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status_code);
        info != CURLE_OK)
        throw HttpsError(curl_easy_strerror(info));
    response.body = std::move(sink.body);
    return response;
}

} // namespace scripts
