// The window under load: while the real serving side answers 20,000 requests as fast as loopback
// clients can send them, a GUI-thread timer keeps firing on time and every log line reaches the
// log panel, each client's lines in the order of its requests.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "loopback_client.h"
#include "porvane.h"
#include "window_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace window_test;
using Clock = std::chrono::steady_clock;

// No adapters: the drop-down then holds the single localhost URL.
class NoAdapters : public scripts::AdapterSource {
  public:
    std::vector<scripts::AdapterDescription> read() override { return {}; }
};

// One request over a fresh loopback connection; true when it was answered 200.
bool fetch(std::uint16_t port, const std::string& target) {
    try {
        return test_support::get(port, target).code == 200;
    } catch (const std::exception&) {
        return false; // nobody accepted
    }
}

TEST(WindowUnderLoad, StaysResponsiveAndKeepsEveryLineInOrder) {
    constexpr int clients = 4;
    constexpr int requests_each = 5000;
    const auto original_directory = std::filesystem::current_path();
    const auto folder = std::filesystem::temp_directory_path() / ("porvane-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "hello.txt") << "hello";

    PorvaneOptions options;
    options.check_for_updates = false;
    options.adapter_source = [] { return std::make_unique<NoAdapters>(); };
    auto* window = new Porvane(nullptr, options);
    window->Show();
    pick_folder(in(window).dir_picker_txt, folder);
    in(window).port_txt->SetValue("0");
    press(in(window).start_btn);
    ASSERT_TRUE(pump_until([&] { return in(window).url_choice_cmb->IsShown(); }, 10s))
        << "serving did not begin";
    const std::string url = text_of(in(window).url_choice_cmb->GetString(0));
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

    // A GUI-thread timer: how late it fires tells how long the event loop was held up.
    constexpr auto timer_period = 50ms;
    std::vector<Clock::time_point> fired;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { fired.push_back(Clock::now()); });
    timer.Start(static_cast<int>(timer_period.count()));

    std::atomic<int> answered{0};
    std::atomic<int> finished_clients{0};
    std::vector<std::thread> threads;
    threads.reserve(clients);
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int n = 0; n < requests_each; ++n)
                answered +=
                    fetch(port, "/hello.txt?c=" + std::to_string(c) + "&n=" + std::to_string(n)) ? 1 : 0;
            ++finished_clients;
        });
    const bool is_done = pump_until(
        [&] {
            return finished_clients == clients &&
                   in(window).logs_txt->GetNumberOfLines() > clients * requests_each; // and the start line
        },
        240s);
    timer.Stop();
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(is_done);
    EXPECT_EQ(answered, clients * requests_each);

    auto late_by = 0ms;
    for (std::size_t i = 1; i < fired.size(); ++i)
        late_by =
            std::max(late_by, std::chrono::duration_cast<std::chrono::milliseconds>(fired[i] - fired[i - 1]) -
                                  timer_period);
    EXPECT_GT(fired.size(), 10u);
    EXPECT_LE(late_by, 250ms) << "the event loop was held up";
    std::printf("timer fired %zu times, at most %lld ms late\n", fired.size(),
                static_cast<long long>(late_by.count()));

    const auto lines = lines_of(in(window).logs_txt->GetValue());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Server started on port " + std::to_string(port) + " ....");
    // A client sends its next request only after the answer to the last one, and the handler
    // hands over its line before it answers: each client's lines are in the order of its requests.
    std::vector<int> next(clients, 0);
    for (const auto& line : lines) {
        const auto at = line.find("\"GET /hello.txt?c=");
        if (at == std::string::npos)
            continue;
        const int c = std::stoi(line.substr(at + 18));
        const int n = std::stoi(line.substr(line.find("&n=", at) + 3));
        ASSERT_EQ(n, next[c]) << "out of order: " << line;
        ++next[c];
    }
    EXPECT_EQ(next, std::vector<int>(clients, requests_each));

    press(in(window).start_btn);
    EXPECT_TRUE(pump_until([&] { return in(window).start_btn->GetLabel() == "Start"; }, 10s));
    window->Close(true);
    pump_until([&] { return wxTopLevelWindows.IsEmpty(); }, 10s);
    std::filesystem::current_path(original_directory);
    std::filesystem::remove_all(folder);
}

} // namespace
