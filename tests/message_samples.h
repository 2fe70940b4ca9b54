// Maps and jobs that are none of the vocabulary's kinds, spelled out as a mistaken or hostile
// sender would write them: the vocabulary's test checks that its readers refuse each one, and the
// receivers' tests that each one is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripts/job_queue.h"
#include "scripts/messages/server_control.h"
#include "scripts/messages/server_status.h"

namespace test_support {

inline std::vector<scripts::CommandMap> not_commands() {
    using scripts::CommandMap;
    return {
        CommandMap{},
        CommandMap{{"port", std::int64_t{1}}},
        CommandMap{{"server", std::string("restart")}},
        CommandMap{{"server", std::int64_t{1}}},
        CommandMap{{"server", std::string("Stop")}},
        CommandMap{{"server", std::string("stop ")}},
        CommandMap{{"Server", std::string("stop")}},
        // A start without its port and folder, or with one of the wrong type.
        CommandMap{{"server", std::string("start")}},
        CommandMap{{"server", std::string("start")}, {"port", std::int64_t{0}}},
        CommandMap{{"server", std::string("start")}, {"directory", std::string("/tmp")}},
        CommandMap{
            {"server", std::string("start")}, {"port", std::string("0")}, {"directory", std::string("/tmp")}},
        CommandMap{
            {"server", std::string("start")}, {"port", std::int64_t{0}}, {"directory", std::int64_t{1}}},
    };
}

inline std::vector<scripts::StatusMap> not_statuses() {
    using scripts::StatusMap;
    return {
        StatusMap{},
        StatusMap{{"server", "started"}},
        StatusMap{{"server", "Stopped"}},
        StatusMap{{"message", "a message without its error"}},
        StatusMap{{"Log", "x"}},
        StatusMap{{"ports", "8000"}},
    };
}

inline std::vector<scripts::Job> not_jobs() {
    return {{}, {""}, {"no_such_operation"}, {"SEND_UPDATE"}, {"check_changes "}, {"x", "send_update"}};
}

} // namespace test_support
