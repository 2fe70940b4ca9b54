// Helpers for the Windows tests: Winsock started once, a loopback HTTP client, a scratch folder,
// and a recorder of "Server Status" messages.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "scripts/http_server.h"

namespace windows_test {

namespace fs = std::filesystem;

inline void start_winsock() {
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0)
        throw std::runtime_error("WSAStartup failed");
}

using test_files::ScratchFolder;
using test_files::utf8_of;
using test_files::utf8_path;

// Owns one client socket.
class ClientSocket {
  public:
    explicit ClientSocket(SOCKET socket) : socket_(socket) {}
    ~ClientSocket() {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    SOCKET get() const { return socket_; }

  private:
    SOCKET socket_;
};

inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Connects to 127.0.0.1:port; every receive and send gives up after `timeout`.
inline SOCKET connect_loopback(std::uint16_t port,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    start_winsock();
    const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD timeout_ms = static_cast<DWORD>(timeout.count());
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    const sockaddr_in address = loopback_address(port);
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(handle);
        throw std::runtime_error("connect failed");
    }
    return handle;
}

// Whether anybody accepts a connection on 127.0.0.1:port.
inline bool is_accepting(std::uint16_t port) {
    start_winsock();
    const ClientSocket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopback_address(port);
    return connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Sends `request` as it is and reads until the server closes or the time-out strikes.
inline std::string round_trip(std::uint16_t port, const std::string& request) {
    const ClientSocket client(connect_loopback(port));
    send(client.get(), request.data(), static_cast<int>(request.size()), 0);
    std::string received;
    std::vector<char> buffer(64 * 1024);
    for (int got; (got = recv(client.get(), buffer.data(), static_cast<int>(buffer.size()), 0)) > 0;)
        received.append(buffer.data(), static_cast<std::size_t>(got));
    return received;
}

struct Response {
    int code = 0; // 0: no HTTP answer at all
    std::string head;
    std::string body;
};

inline Response get(std::uint16_t port, const std::string& target) {
    const std::string raw = round_trip(port, "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    Response response;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.0 ") != 0)
        return response;
    response.code = std::stoi(raw.substr(9, 3));
    response.head = raw.substr(0, head_end);
    response.body = raw.substr(head_end + 4);
    return response;
}

// A listening socket on 127.0.0.1 and a port the system chose, to make a port busy.
class BusyPort {
  public:
    BusyPort() : socket_((start_winsock(), socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        int size = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_.get(), 1) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot hold a port");
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }
    SOCKET handle() const { return socket_.get(); }

  private:
    ClientSocket socket_;
    std::uint16_t port_ = 0;
};

// Records every "Server Status" map for as long as it lives.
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

    // Waits until `count` maps hold `key` set to `value`; false after 10 s.
    bool wait_for(const std::string& key, const std::string& value, std::size_t count = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            std::size_t found = 0;
            for (const auto& status : statuses_) {
                const auto item = status.find(key);
                found += item != status.end() && item->second == value ? 1 : 0;
            }
            return found >= count;
        });
    }

    // Waits until some map holds `key`; false after 10 s.
    bool wait_for_key(const std::string& key) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(statuses_.begin(), statuses_.end(),
                               [&](const scripts::StatusMap& status) { return status.contains(key); });
        });
    }

    // The values of `key` received so far, in order.
    std::vector<std::string> values_of(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& status : statuses())
            if (const auto item = status.find(key); item != status.end())
                values.push_back(item->second);
        return values;
    }

  private:
    mutable std::mutex mutex_; // guards statuses_
    mutable std::condition_variable changed_;
    std::vector<scripts::StatusMap> statuses_;
    hub::Subscription subscription_; // last: ends first
};

} // namespace windows_test
