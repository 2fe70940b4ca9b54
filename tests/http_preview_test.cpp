// Previews over loopback: the answer to "?preview=", its validators and 304, HEAD, the glyph for
// what is no picture, and the turns that bound how many decode at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "scripts/http/pages/picture_previews.h"
#include "scripts/http/pages/shared_budget.h"

namespace {

namespace fs = std::filesystem;
using test_support::get;
using test_support::get_with;
using test_support::Response;

const std::string convert_program = PORVANE_CONVERT;

class Previews : public test_support::ServedFolderTest {
  protected:
    // A picture made by ImageMagick in the served folder.
    void make(const std::string& arguments, const std::string& name) {
        const std::string command = convert_program + " " + arguments + " '" + (served / name).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

// The width and height in a JPEG's frame header.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && static_cast<unsigned char>(jpeg[at + 1]) == 0xC0)
            return {static_cast<unsigned char>(jpeg[at + 7]) * 256 + static_cast<unsigned char>(jpeg[at + 8]),
                    static_cast<unsigned char>(jpeg[at + 5]) * 256 +
                        static_cast<unsigned char>(jpeg[at + 6])};
    return {0, 0};
}

TEST_F(Previews, APictureIsAnsweredAsAJpegWithAValidatorOfItsOwn) {
    make("-size 3000x2000 plasma:fractal", "photo.jpg");
    make("-size 900x1200 xc:none -fill red -draw 'circle 450,600 450,100'", "round.png");
    start();
    struct Case {
        std::string target;
        std::pair<int, int> size;
    };
    for (const Case& c : std::vector<Case>{{"/photo.jpg?preview=thumbnail", {512, 341}},
                                           {"/photo.jpg?preview=screen", {2048, 1365}},
                                           {"/round.png?sort=name&preview=thumbnail", {384, 512}}}) {
        SCOPED_TRACE(c.target);
        const Response answer = get(port, c.target);
        ASSERT_EQ(answer.code, 200);
        EXPECT_EQ(answer.headers.at("content-type"), "image/jpeg");
        EXPECT_EQ(answer.headers.at("cache-control"), "no-cache");
        EXPECT_EQ(answer.headers.at("content-length"), std::to_string(answer.body.size()));
        EXPECT_EQ(jpeg_size(answer.body), c.size);
        // HEAD: the same head, no body. The dates move on with the clock: Date, and Last-Modified,
        // which is given only once the file is a second old.
        const Response head = get(port, c.target, "HEAD");
        EXPECT_EQ(head.code, 200);
        const auto without_dates = [](std::map<std::string, std::string> headers) {
            headers.erase("date");
            headers.erase("last-modified");
            return headers;
        };
        EXPECT_EQ(without_dates(head.headers), without_dates(answer.headers));
        EXPECT_TRUE(head.body.empty());
        // The tag the browser keeps gets a 304 without a body; another size's tag does not.
        const std::string tag = answer.headers.at("etag");
        const Response again = get_with(port, c.target, {{"If-None-Match", tag}});
        EXPECT_EQ(again.code, 304);
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(again.headers.at("etag"), tag);
    }
    const std::string thumbnail_tag = get(port, "/photo.jpg?preview=thumbnail").headers.at("etag");
    EXPECT_NE(get(port, "/photo.jpg?preview=screen").headers.at("etag"), thumbnail_tag);
    EXPECT_EQ(get_with(port, "/photo.jpg?preview=screen", {{"If-None-Match", thumbnail_tag}}).code, 200);
    // Without the query, the file itself.
    const Response file = get(port, "/photo.jpg");
    EXPECT_EQ(file.body.size(), fs::file_size(served / "photo.jpg"));
    EXPECT_NE(file.headers.at("etag"), thumbnail_tag);

    // A new file under the same name: a new tag, so the kept preview is not taken for it.
    make("-size 400x300 xc:blue", "photo.jpg");
    const Response replaced =
        get_with(port, "/photo.jpg?preview=thumbnail", {{"If-None-Match", thumbnail_tag}});
    EXPECT_EQ(replaced.code, 200);
    EXPECT_NE(replaced.headers.at("etag"), thumbnail_tag);
    EXPECT_EQ(jpeg_size(replaced.body), std::make_pair(400, 300));
}

TEST_F(Previews, WhatGivesNoPreviewIsAnsweredWithItsGlyphAndLogged) {
    scratch.write("served/fake.jpg", "only text, named as a picture\n");
    scratch.write("served/notes.txt", "some notes\n");
    make("-size 300x200 xc:red", "real.jpg");
    start();
    for (const std::string name : {"fake.jpg", "notes.txt"}) {
        SCOPED_TRACE(name);
        const Response answer = get(port, "/" + name + "?preview=thumbnail");
        ASSERT_EQ(answer.code, 200);
        EXPECT_EQ(answer.headers.at("content-type"), "image/svg+xml");
        EXPECT_EQ(answer.headers.count("etag"), 0U);
        EXPECT_TRUE(answer.body.starts_with("<svg ")) << answer.body;
        EXPECT_TRUE(recorder.wait_for([&](const scripts::StatusMap& status) {
            const auto log = scripts::read_status(status).find(scripts::StatusKind::log);
            return log && log->text.find("no preview of " + name + ": ") != std::string::npos;
        })) << "a log line says why";
    }
    // The glyph of each kind is its own: a picture's is not a text's.
    EXPECT_NE(get(port, "/fake.jpg?preview=screen").body, get(port, "/notes.txt?preview=screen").body);
    // A picture that decodes is no glyph.
    EXPECT_EQ(get(port, "/real.jpg?preview=thumbnail").headers.at("content-type"), "image/jpeg");
}

TEST_F(Previews, NoTurnToDecodeIsAnswered503WithRetryAfter) {
    make("-size 300x200 xc:red", "real.jpg");
    for (const std::size_t waiting : {0, 1}) {
        SCOPED_TRACE(waiting);
        scripts::HttpSettings settings;
        settings.max_previews_at_once = 0;
        settings.max_previews_waiting = waiting;
        settings.preview_turn_wait = std::chrono::milliseconds(300);
        start(settings);
        const Response answer = get(port, "/real.jpg?preview=thumbnail");
        EXPECT_EQ(answer.code, 503);
        EXPECT_EQ(answer.headers.at("retry-after"), "5");
        server.reset();
    }
}

TEST(DecodeTurns, AtMostSoManyDecodeAndSoManyWaitAndAGoneClientLeaves) {
    scripts::HttpSettings settings;
    settings.max_previews_at_once = 1;
    settings.max_previews_waiting = 1;
    settings.preview_turn_wait = std::chrono::milliseconds(10'000);
    const auto here = [] { return false; };
    std::optional<scripts::DecodeTurn> first(std::in_place, settings, here);
    ASSERT_EQ(first->outcome(), scripts::DecodeTurnOutcome::granted);

    // The second waits; a third finds the queue full at once.
    std::promise<void> second_waits;
    auto second = std::async(std::launch::async, [&] {
        second_waits.set_value();
        return scripts::DecodeTurn(settings, here).outcome();
    });
    second_waits.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scripts::DecodeTurn(settings, here).outcome(), scripts::DecodeTurnOutcome::queue_full);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The first ends: the second decodes.
    first->end();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(second.get(), scripts::DecodeTurnOutcome::granted);

    // A waiting client that goes away leaves within a look, and frees its place for another.
    first.emplace(settings, here);
    std::atomic<bool> is_gone{false};
    auto leaving = std::async(std::launch::async, [&] {
        return scripts::DecodeTurn(settings, [&] { return is_gone.load(); }).outcome();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    is_gone = true;
    ASSERT_EQ(leaving.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(leaving.get(), scripts::DecodeTurnOutcome::client_gone);
    settings.preview_turn_wait = std::chrono::milliseconds(300);
    EXPECT_EQ(scripts::DecodeTurn(settings, here).outcome(), scripts::DecodeTurnOutcome::timed_out);
}

// Turns go in the order asked (a grid's pictures in the page's order), and one that gives up in the
// middle holds up nobody behind it.
TEST(DecodeTurns, WaitersTakeTheirTurnsInTheOrderTheyCame) {
    scripts::SharedBudget budget;
    ASSERT_TRUE(budget.take(1, 1, std::chrono::milliseconds(0)));
    constexpr int waiter_count = 5;
    constexpr int leaving = 2;
    std::atomic<bool> is_leaving_gone{false};
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < waiter_count; ++i) {
        waiters.push_back(std::async(std::launch::async, [&, i] {
            const bool is_taken = budget.take(1, 1, std::chrono::seconds(20),
                                              [&] { return i == leaving && is_leaving_gone.load(); });
            if (is_taken) {
                {
                    std::lock_guard lock(order_mutex);
                    order.push_back(i);
                }
                budget.give_back(1);
            }
            return is_taken;
        }));
        // Each joins the queue before the next one comes (bounded, as every wait here).
        const std::size_t queued = waiters.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (budget.waiting_count() < queued && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(budget.waiting_count(), queued);
    }
    // A take that does not wait neither queues nor jumps the queue while nothing fits.
    EXPECT_FALSE(budget.take(1, 1, std::chrono::milliseconds(0)));
    is_leaving_gone = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (budget.waiting_count() == waiter_count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    budget.give_back(1);
    for (int i = 0; i < waiter_count; ++i) {
        ASSERT_EQ(waiters[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiters[i].get(), i != leaving);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    // An amount that can never fit is refused at once rather than waited for.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(budget.take(2, 1, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
