// "Server Status": the status map that the serving side sends to the window, its makers and its
// reader. The map's keys are spelled here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scripts {

// One of four forms: "log" (a line without line end); "port" (the bound port in decimal);
// "server": "stopped"; "error": "port unavailable" with "message" (the failure's text). The serving
// side never combines them, but a receiver handles every form that a map holds.
using StatusMap = std::map<std::string, std::string, std::less<>>;

struct ServerStatus {
    static constexpr std::string_view name = "Server Status";
    StatusMap data;
};

namespace detail::status_keys {
inline constexpr std::string_view log = "log";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view server = "server";
inline constexpr std::string_view stopped = "stopped";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view port_unavailable = "port unavailable";
inline constexpr std::string_view message = "message";
} // namespace detail::status_keys

// One line for the log panel.
inline StatusMap log_status(std::string line) {
    return {{std::string(detail::status_keys::log), std::move(line)}};
}

// Serving has begun on this port.
inline StatusMap port_status(std::uint16_t bound_port) {
    return {{std::string(detail::status_keys::port), std::to_string(bound_port)}};
}

// The worker has ended: always its last message.
inline StatusMap stopped_status() {
    return {{std::string(detail::status_keys::server), std::string(detail::status_keys::stopped)}};
}

// The start failed; `message` describes why.
inline StatusMap failure_status(std::string message) {
    return {{std::string(detail::status_keys::error), std::string(detail::status_keys::port_unavailable)},
            {std::string(detail::status_keys::message), std::move(message)}};
}

// The forms, in the order in which a receiver handles those that one map holds.
enum class StatusKind { stopped, port, log, failure };

struct StatusPart {
    StatusKind kind;
    // log: the line; port: the port's text; failure: the message (empty when it has none);
    // stopped: empty. Points into the map that was read.
    std::string_view text;
};

// The forms that one status map holds, in handling order.
class StatusParts {
  public:
    const StatusPart* begin() const { return parts_.data(); }
    const StatusPart* end() const { return parts_.data() + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The part of that kind, if the map holds one.
    std::optional<StatusPart> find(StatusKind kind) const {
        for (const StatusPart& part : *this)
            if (part.kind == kind)
                return part;
        return std::nullopt;
    }

  private:
    friend StatusParts read_status(const StatusMap& data);
    void add(StatusKind kind, std::string_view text) { parts_[count_++] = StatusPart{kind, text}; }

    std::array<StatusPart, 4> parts_{};
    std::size_t count_ = 0;
};

// What a status map holds. Anything else is left out: a "server" value other than "stopped", a
// "message" without "error", unknown keys. A map with none of the forms gives no parts. The value
// of "error" is not looked at: every "error" is a failed start.
inline StatusParts read_status(const StatusMap& data) {
    StatusParts parts;
    const auto value_of = [&data](std::string_view key) -> const std::string* {
        const auto found = data.find(key);
        return found == data.end() ? nullptr : &found->second;
    };
    if (const auto* server = value_of(detail::status_keys::server);
        server && *server == detail::status_keys::stopped)
        parts.add(StatusKind::stopped, {});
    if (const auto* port = value_of(detail::status_keys::port))
        parts.add(StatusKind::port, *port);
    if (const auto* log = value_of(detail::status_keys::log))
        parts.add(StatusKind::log, *log);
    if (value_of(detail::status_keys::error)) {
        const auto* message = value_of(detail::status_keys::message);
        parts.add(StatusKind::failure, message ? std::string_view(*message) : std::string_view());
    }
    return parts;
}

// The parts point into the map: a map that ends with the call would leave them dangling.
StatusParts read_status(const StatusMap&& data) = delete;

} // namespace scripts
