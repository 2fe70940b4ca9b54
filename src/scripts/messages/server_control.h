// "Server Control": the command map that the window sends to the server controller, its makers
// and its reader. The map's keys are spelled here and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scripts {

// The highest TCP port; 0 lets the system choose one. The one statement of the range, for the
// server, the Host check, the port box and its tooltip.
inline constexpr std::int64_t max_port = 65535;

// "server": "start" or "stop"; with "start" also "port" (integer; 0 lets the system choose) and
// "directory" (text).
using CommandValue = std::variant<std::int64_t, std::string>;
using CommandMap = std::map<std::string, CommandValue, std::less<>>;

struct ServerControl {
    static constexpr std::string_view name = "Server Control";
    CommandMap data;
};

namespace detail::command_keys {
inline constexpr std::string_view server = "server";
inline constexpr std::string_view start = "start";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view directory = "directory";
} // namespace detail::command_keys

// Serve `directory` on `port`.
inline CommandMap start_command(std::int64_t port, std::string directory) {
    return {{std::string(detail::command_keys::server), std::string(detail::command_keys::start)},
            {std::string(detail::command_keys::port), port},
            {std::string(detail::command_keys::directory), std::move(directory)}};
}

// Stop serving.
inline CommandMap stop_command() {
    return {{std::string(detail::command_keys::server), std::string(detail::command_keys::stop)}};
}

struct StartCommand {
    std::int64_t port = 0;
    std::string directory;
    bool operator==(const StartCommand&) const = default;
};

struct StopCommand {
    bool operator==(const StopCommand&) const = default;
};

using Command = std::variant<StartCommand, StopCommand>;

// The command a map holds; absent for a map that is none: no "server", another value of it, or a
// start without an integer "port" and a text "directory". Keys beyond those of the command are
// not looked at.
inline std::optional<Command> read_command(const CommandMap& data) {
    const auto text_of = [&data](std::string_view key) -> const std::string* {
        const auto found = data.find(key);
        return found == data.end() ? nullptr : std::get_if<std::string>(&found->second);
    };
    const std::string* server = text_of(detail::command_keys::server);
    if (!server)
        return std::nullopt;
    if (*server == detail::command_keys::stop)
        return StopCommand{};
    if (*server != detail::command_keys::start)
        return std::nullopt;
    const auto port = data.find(detail::command_keys::port);
    const auto* port_number = port == data.end() ? nullptr : std::get_if<std::int64_t>(&port->second);
    const std::string* directory = text_of(detail::command_keys::directory);
    if (!port_number || !directory)
        return std::nullopt;
    return StartCommand{*port_number, *directory};
}

} // namespace scripts
