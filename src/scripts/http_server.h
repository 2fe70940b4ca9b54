// Folder serving: the server controller, the serving worker, the HTTP server and its request
// handler, and the payloads of "Server Control", "Server Status" and "Shutdown".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "hub/signal_hub.h"

namespace scripts {

// "server": "start" or "stop"; with "start" also "port" (integer) and "directory" (text).
using CommandValue = std::variant<std::int64_t, std::string>;
using CommandMap = std::map<std::string, CommandValue, std::less<>>;

// Exactly one of: "log"; "port"; "server": "stopped"; "error": "port unavailable" with "message".
using StatusMap = std::map<std::string, std::string, std::less<>>;

struct ServerControl {
    static constexpr std::string_view name = "Server Control";
    CommandMap data;
};

struct ServerStatus {
    static constexpr std::string_view name = "Server Status";
    StatusMap data;
};

struct Shutdown {
    static constexpr std::string_view name = "Shutdown";
};

// The serving side's declarations (MyHTTPServer, MyHTTPThread, ThreadingSimpleServer,
// FolderRequestHandler) follow below.

} // namespace scripts
