// Helpers shared by the serving side's tests: a scratch folder, a loopback HTTP client and a
// recorder of "Server Status" messages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripts/http_server.h"

namespace test_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "porvane-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    fs::path write(const fs::path& relative, const std::string& content) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    fs::path folder(const fs::path& relative) const {
        fs::create_directories(path_ / relative);
        return path_ / relative;
    }

  private:
    fs::path path_;
};

// A connected TCP socket to 127.0.0.1:port with receive and send time-outs.
inline int connect_loopback(std::uint16_t port,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(handle);
        throw std::runtime_error("connect failed");
    }
    return handle;
}

// Reads until the peer closes (or the time-out strikes), then closes the socket.
inline std::string read_to_end(int handle) {
    std::string received;
    char buffer[65536];
    for (ssize_t n; (n = recv(handle, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    close(handle);
    return received;
}

// One exchange with 127.0.0.1:port: sends `request` as it is, reads until the server closes.
inline std::string round_trip(std::uint16_t port, const std::string& request) {
    const int handle = connect_loopback(port);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = send(handle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    return read_to_end(handle);
}

// Whether a TCP connection to 127.0.0.1:port is accepted by anyone.
inline bool is_accepting(std::uint16_t port) {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool is_connected =
        connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(handle);
    return is_connected;
}

struct Response {
    int code = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool has_head = false;
};

inline Response parse_response(const std::string& raw) {
    Response response;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.0 ") != 0)
        return response;
    response.has_head = true;
    response.code = std::stoi(raw.substr(9, 3));
    std::size_t line_start = raw.find("\r\n") + 2;
    while (line_start < head_end) {
        const auto line_end = raw.find("\r\n", line_start);
        const std::string line = raw.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        line_start = line_end + 2;
    }
    response.body = raw.substr(head_end + 4);
    return response;
}

inline Response get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
    return parse_response(round_trip(port, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request with headers of the caller's own.
inline Response get_with(std::uint16_t port, const std::string& target, const HeaderList& headers,
                         const std::string& method = "GET") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    return parse_response(round_trip(port, request + "\r\n"));
}

// Records every "Server Status" map, from any thread, for as long as it lives.
class StatusRecorder {
  public:
    StatusRecorder()
        : subscription_(hub::subscribe<scripts::ServerStatus>([this](const scripts::ServerStatus& status) {
              std::lock_guard lock(mutex_);
              statuses_.push_back(status.data);
              changed_.notify_all();
          })) {}

    std::vector<scripts::StatusMap> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    // Waits until `count` maps have arrived that satisfy `is_wanted`; false on time-out.
    template <class Predicate>
    bool wait_for(Predicate is_wanted, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const auto& status : statuses_)
                found += is_wanted(status) ? 1 : 0;
            return found >= count;
        });
    }

    bool wait_for_key(const std::string& key, const std::string& value, std::size_t count = 1) const {
        return wait_for(
            [&](const scripts::StatusMap& status) {
                const auto found = status.find(key);
                return found != status.end() && found->second == value;
            },
            count);
    }

    // The "log" lines received so far, in order.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        for (const auto& status : statuses())
            if (const auto log = status.find("log"); log != status.end())
                lines.push_back(log->second);
        return lines;
    }

  private:
    mutable std::mutex mutex_; // guards statuses_
    mutable std::condition_variable changed_;
    std::vector<scripts::StatusMap> statuses_;
    hub::Subscription subscription_; // last: ends first
};

} // namespace test_support
