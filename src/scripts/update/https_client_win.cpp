// The WinHTTP layer of the update check's HTTPS GET, for Windows, which has no libcurl to build
// against: one verified request per call, on the caller's thread. WinHTTP checks the server's
// certificate and host name against the Windows certificate store.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <winhttp.h>

#include "scripts/os/wide_text_win.h"
#include "scripts/update/https_client.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace scripts {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Our own words for the failures one meets in practice, the same on Windows and under wine, whose
// WinHTTP has no message table; the code goes along for the rest.
const char* known_failure_text(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "Could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection to the server was reset or ended early";
    case ERROR_WINHTTP_TIMEOUT:
        return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "Could not resolve the server's name";
    case ERROR_WINHTTP_INVALID_URL:
        return "The URL is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "The URL's scheme is not supported";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server's reply is not HTTP";
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "Redirects failed: too many, or to another scheme";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "The secure connection failed: the server's certificate could not be verified or TLS could "
               "not be agreed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "The server's certificate was issued by an untrusted certificate authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return "The server's certificate does not match the host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return "The server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "The server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
        return "The server's certificate is not valid";
    default:
        return nullptr;
    }
}

std::string failure_text(DWORD code) {
    std::string text;
    if (const char* known = known_failure_text(code)) {
        text = known;
    } else {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                                FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            GetModuleHandleW(L"winhttp.dll"), code, 0,
                                            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length > 0 && buffer) {
            std::wstring_view message(buffer, length);
            while (!message.empty() &&
                   (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
                message.remove_suffix(1);
            text = os::to_utf8(message);
        }
        if (buffer)
            LocalFree(buffer);
        if (text.empty())
            text = "The HTTPS request failed";
    }
    return text + " (WinHTTP error " + std::to_string(code) + ")";
}

[[noreturn]] void fail_with_last_error() {
    throw HttpsError(failure_text(GetLastError()));
}

std::string too_large_text(std::size_t max_bytes) {
    return "the reply is larger than " + std::to_string(max_bytes) + " bytes";
}

int to_timeout_ms(Clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

// The time left before the whole request must have ended.
Clock::duration time_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        throw HttpsError(failure_text(ERROR_WINHTTP_TIMEOUT));
    return left;
}

// Every wait of the next step ends by the deadline; name resolution and connecting also by the
// connect time-out.
void limit_next_step(HINTERNET request, Clock::time_point deadline,
                     std::chrono::milliseconds connect_timeout) {
    const int left_ms = to_timeout_ms(time_left(deadline));
    const int connect_ms = std::min(left_ms, to_timeout_ms(connect_timeout));
    if (!WinHttpSetTimeouts(request, connect_ms, connect_ms, left_ms, left_ms))
        fail_with_last_error();
}

void set_number_option(HINTERNET handle, DWORD option, DWORD value) {
    if (!WinHttpSetOption(handle, option, &value, sizeof value))
        fail_with_last_error();
}

// What the request thread hands back; shared, since the waiting side may leave first.
struct Outcome {
    std::mutex mutex; // guards everything below
    std::condition_variable finished;
    bool is_finished = false;
    HttpsResponse response;
    std::optional<std::string> failure;
};

// How long past the total time-out the caller waits for WinHTTP to keep it.
constexpr auto grace_period = std::chrono::seconds(2);

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request itself, synchronous WinHTTP on the calling thread.
HttpsResponse perform_get(const HttpsRequest& request) {
    const auto deadline = Clock::now() + request.total_timeout_ms;
    if (!request.ca_bundle_path.empty())
        throw HttpsError(
            "a private certificate bundle is not supported with WinHTTP; it trusts the Windows store");

    const auto url = os::to_wide(request.url);
    if (!url)
        throw HttpsError(failure_text(ERROR_WINHTTP_INVALID_URL));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url->c_str(), static_cast<DWORD>(url->size()), 0, &parts))
        fail_with_last_error();
    // HTTPS only: a plain-HTTP address would drop the verification of the server.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw HttpsError("Protocol \"" +
                         os::to_utf8(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)) +
                         "\" not supported: only https is used");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty())
        path = L"/";

    // No user agent of our own, and no proxy: the program reads no settings of the system's.
    const InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        fail_with_last_error();
    // TLS 1.2 and later; systems that do not know 1.3 yet still get 1.2.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
        set_number_option(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                          WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);

    const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        fail_with_last_error();
    const InternetHandle get(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                WINHTTP_FLAG_SECURE));
    if (!get)
        fail_with_last_error();
    // Redirects are followed up to the limit and never from HTTPS to HTTP.
    set_number_option(get.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                      request.max_redirects > 0 ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                                : WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    if (request.max_redirects > 0)
        set_number_option(get.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS,
                          static_cast<DWORD>(request.max_redirects));

    limit_next_step(get.get(), deadline, request.connect_timeout_ms);
    if (!WinHttpSendRequest(get.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        fail_with_last_error();
    limit_next_step(get.get(), deadline, request.connect_timeout_ms);
    if (!WinHttpReceiveResponse(get.get(), nullptr))
        fail_with_last_error();

    HttpsResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(get.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        fail_with_last_error();
    // A redirect that is still a redirect here is one WinHTTP would not follow: to plain HTTP.
    if (is_redirect(status) && request.max_redirects > 0)
        throw HttpsError("A redirect leads away from HTTPS; it is not followed");
    response.status_code = static_cast<long>(status);

    std::string chunk(8 * 1024, '\0');
    for (;;) {
        limit_next_step(get.get(), deadline, request.connect_timeout_ms);
        DWORD got = 0;
        if (!WinHttpReadData(get.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
            fail_with_last_error();
        if (got == 0)
            break;
        if (got > request.max_body_bytes - response.body.size())
            throw HttpsError(too_large_text(request.max_body_bytes));
        response.body.append(chunk.data(), got);
    }
    return response;
}

} // namespace

HttpsResponse https_get(const HttpsRequest& request) {
    // WinHTTP does not always keep its own time-outs (wine's waits for ever on a server that
    // accepts and stays silent), so the request runs on a thread of its own and the caller waits
    // for it no longer than the total time-out allows.
    auto outcome = std::make_shared<Outcome>();
    // Abandoned when it overstays: it touches only its copy of the request and `outcome`.
    std::thread([outcome, request] {
        HttpsResponse response;
        std::optional<std::string> failure;
        try {
            response = perform_get(request);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "The HTTPS request failed";
        }
        std::lock_guard lock(outcome->mutex);
        outcome->response = std::move(response);
        outcome->failure = std::move(failure);
        outcome->is_finished = true;
        outcome->finished.notify_all();
    }).detach();

    std::unique_lock lock(outcome->mutex);
    if (!outcome->finished.wait_for(lock, request.total_timeout_ms + grace_period,
                                    [&] { return outcome->is_finished; }))
        throw HttpsError(failure_text(ERROR_WINHTTP_TIMEOUT));
    if (outcome->failure)
        throw HttpsError(*outcome->failure);
    return std::move(outcome->response);
}

} // namespace scripts
