// The window under load: while the real serving side answers 20,000 requests as fast as loopback
// clients can send them, a GUI-thread timer keeps firing on time and every log line reaches the
// log panel, each client's lines in the order of its requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include "porvane.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window with the widgets the test works in reach; it changes no behaviour.
class LoadWindow : public Porvane {
  public:
    using Porvane::Porvane;
    using PorvaneFrame::dir_picker_txt;
    using PorvaneFrame::logs_txt;
    using PorvaneFrame::port_txt;
    using PorvaneFrame::start_btn;
    using PorvaneFrame::url_choice_cmb;
};

// No adapters: the drop-down then holds the single localhost URL.
class NoAdapters : public scripts::AdapterSource {
  public:
    std::vector<scripts::AdapterDescription> read() override { return {}; }
};

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void press(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// One request over a fresh loopback connection; true when it was answered 200.
bool fetch(std::uint16_t port, const std::string& target) {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{10, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
        if (send(handle, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(handle, buffer, sizeof buffer, 0)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(handle);
    return received.starts_with("HTTP/1.0 200 ");
}

std::vector<std::string> lines_of(const wxString& text) {
    std::vector<std::string> lines;
    const std::string all(text.utf8_str());
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = std::min(all.find('\n', start), all.size());
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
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
    auto* window = new LoadWindow(nullptr, std::move(options));
    window->Show();
    window->dir_picker_txt->SetPath(wxString::FromUTF8(folder.string()));
    wxFileDirPickerEvent picked(wxEVT_DIRPICKER_CHANGED, window->dir_picker_txt,
                                window->dir_picker_txt->GetId(), window->dir_picker_txt->GetPath());
    window->dir_picker_txt->ProcessWindowEvent(picked);
    window->port_txt->SetValue("0");
    press(window->start_btn);
    ASSERT_TRUE(pump_until([&] { return window->url_choice_cmb->IsShown(); }, 10s))
        << "serving did not begin";
    const std::string url(window->url_choice_cmb->GetString(0).utf8_str());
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
                   window->logs_txt->GetNumberOfLines() > clients * requests_each; // and the start line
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

    const auto lines = lines_of(window->logs_txt->GetValue());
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

    press(window->start_btn);
    EXPECT_TRUE(pump_until([&] { return window->start_btn->GetLabel() == "Start"; }, 10s));
    window->Close(true);
    pump_until([&] { return wxTopLevelWindows.IsEmpty(); }, 10s);
    std::filesystem::current_path(original_directory);
    std::filesystem::remove_all(folder);
}

} // namespace
