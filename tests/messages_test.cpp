// The message vocabulary: every maker gives exactly the map or job that the design names, every
// reader gives back what the maker put in, and refuses what is none of its kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message_samples.h"
#include "scripts/messages/monitor_jobs.h"
#include "scripts/messages/server_control.h"
#include "scripts/messages/server_status.h"

namespace {

using scripts::CommandMap;
using scripts::Job;
using scripts::JobKind;
using scripts::StatusKind;
using scripts::StatusMap;

struct StatusCase {
    StatusMap made;
    StatusMap wire; // the map as the design spells it
    StatusKind kind;
    std::string text;
};

// Each case checks both directions: the maker's map must equal the spelled-out map, and reading
// that spelled-out map must give exactly one part of the expected kind and text. For example,
// port_status(8000) must give {"port","8000"} and read back as a port part with text "8000". The
// failure case has two keys yet still reads as one part.
TEST(MessageVocabulary, StatusMakersGiveTheDesignsMapsAndReadBack) {
    const std::vector<StatusCase> cases = {
        {scripts::log_status("Server stopping...."),
         {{"log", "Server stopping...."}},
         StatusKind::log,
         "Server stopping...."},
        {scripts::log_status(""), {{"log", ""}}, StatusKind::log, ""},
        {scripts::port_status(8000), {{"port", "8000"}}, StatusKind::port, "8000"},
        {scripts::port_status(65535), {{"port", "65535"}}, StatusKind::port, "65535"},
        {scripts::stopped_status(), {{"server", "stopped"}}, StatusKind::stopped, ""},
        {scripts::failure_status("[Errno 98] Address already in use"),
         {{"error", "port unavailable"}, {"message", "[Errno 98] Address already in use"}},
         StatusKind::failure,
         "[Errno 98] Address already in use"},
    };
    for (const auto& c : cases) {
        // The trace prints the spelled-out map, so a failed expectation names its case.
        SCOPED_TRACE(testing::PrintToString(c.wire));
        EXPECT_EQ(c.made, c.wire);
        const auto parts = scripts::read_status(c.wire);
        // ASSERT ends this case here, so begin() below is never dereferenced on an empty result.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts.begin()->kind, c.kind);
        EXPECT_EQ(parts.begin()->text, c.text);
    }
}

// A map holding every key must yield one part per form. The "unknown" key adds nothing, and the
// failure's text comes from "message", not from the "error" value "other".
TEST(MessageVocabulary, StatusReaderTakesEveryFormOfAMixedMapInHandlingOrder) {
    const StatusMap mixed = {{"log", "a line"},  {"port", "8000"},          {"server", "stopped"},
                             {"error", "other"}, {"message", "the reason"}, {"unknown", "x"}};
    std::vector<std::pair<StatusKind, std::string>> read;
    for (const auto& part : scripts::read_status(mixed))
        read.emplace_back(part.kind, std::string(part.text));
    // The expected order is stopped, port, log, failure, which is the handling order and not the
    // order the keys were written in.
    EXPECT_EQ(read, (std::vector<std::pair<StatusKind, std::string>>{{StatusKind::stopped, ""},
                                                                     {StatusKind::port, "8000"},
                                                                     {StatusKind::log, "a line"},
                                                                     {StatusKind::failure, "the reason"}}));
    // An error without its message is still a failure, with an empty text.
    const StatusMap error_alone = {{"error", "port unavailable"}};
    const auto bare = scripts::read_status(error_alone);
    // As above, the size is asserted before begin() is dereferenced.
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare.begin()->kind, StatusKind::failure);
    EXPECT_EQ(bare.begin()->text, "");
    // find answers with an optional, empty for a kind the result does not hold.
    EXPECT_FALSE(bare.find(StatusKind::log).has_value());
}

// A start carries its port as std::int64_t and its folder as a string, and reading it gives a
// StartCommand with both values unchanged.
TEST(MessageVocabulary, CommandMakersGiveTheDesignsMapsAndReadBack) {
    const CommandMap start = {{"server", std::string("start")},
                              {"port", std::int64_t{8000}},
                              {"directory", std::string("/srv/files")}};
    EXPECT_EQ(scripts::start_command(8000, "/srv/files"), start);
    EXPECT_EQ(scripts::read_command(start), scripts::Command(scripts::StartCommand{8000, "/srv/files"}));
    // The controller, not the reader, judges the port.
    EXPECT_EQ(scripts::read_command(scripts::start_command(-1, "")),
              scripts::Command(scripts::StartCommand{-1, ""}));

    const CommandMap stop = {{"server", std::string("stop")}};
    EXPECT_EQ(scripts::stop_command(), stop);
    EXPECT_EQ(scripts::read_command(stop), scripts::Command(scripts::StopCommand{}));
    // Keys beyond the command's are not looked at.
    EXPECT_EQ(scripts::read_command({{"server", std::string("stop")}, {"port", std::int64_t{1}}}),
              scripts::Command(scripts::StopCommand{}));
}

// A job's first item names the operation, and read_job maps the two names to their JobKind.
TEST(MessageVocabulary, JobMakersGiveTheDesignsJobsAndReadBack) {
    EXPECT_EQ(scripts::send_update_job(), Job{"send_update"});
    EXPECT_EQ(scripts::check_changes_job(), Job{"check_changes"});
    EXPECT_EQ(scripts::read_job({"send_update"}), JobKind::send_update);
    EXPECT_EQ(scripts::read_job({"check_changes"}), JobKind::check_changes);
    // Items after the first are not looked at.
    EXPECT_EQ(scripts::read_job({"check_changes", "send_update", "x"}), JobKind::check_changes);
}

// These are the samples from message_samples.h: each status must read as an empty result, and each
// command and job as nullopt. The printed sample names the one that slipped through.
TEST(MessageVocabulary, ReadersRefuseWhatIsNoneOfTheirKinds) {
    for (const auto& status : test_support::not_statuses())
        EXPECT_TRUE(scripts::read_status(status).empty()) << testing::PrintToString(status);
    for (const auto& command : test_support::not_commands())
        EXPECT_EQ(scripts::read_command(command), std::nullopt) << testing::PrintToString(command);
    for (const auto& job : test_support::not_jobs())
        EXPECT_EQ(scripts::read_job(job), std::nullopt) << testing::PrintToString(job);
}

} // namespace
