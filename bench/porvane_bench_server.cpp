// Headless driver of the serving side, for benchmarks only (the program itself reads no command
// line): serves a folder through the hub until SIGINT or SIGTERM, with a "Server Status" receiver
// that hands every status to a second thread through the window's own hand-over, where each log
// line is kept as the log panel keeps it.
//
//   porvane_bench_server <folder> <port>
//
// Prints "port <P>" once serving; after the signal, the stop's figures and the peak memory.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hub/gui_hand_over.h"
#include "hub/signal_hub.h"
#include "scripts/background_thread.h"
#include "scripts/http_server.h"
#include "scripts/os/system.h"

namespace {

// Stands in for the GUI thread's event loop: runs what is posted, in order, and what is posted to
// run after a pause once the pause is over.
class StandInLoop {
  public:
    // Any thread.
    void post(std::function<void()> run) {
        {
            std::lock_guard lock(mutex_);
            soon_.push_back(std::move(run));
        }
        changed_.notify_one();
    }

    // The loop's own thread, as the hand-over asks.
    void post_after_pause(std::function<void()> run) {
        std::lock_guard lock(mutex_);
        paused_.push_back({std::chrono::steady_clock::now() + hub::gui_run_pause, std::move(run)});
    }

    // Never returns (abandoned at exit).
    void run() {
        while (true) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                while (!next) {
                    if (!soon_.empty()) {
                        next = std::move(soon_.front());
                        soon_.pop_front();
                    } else if (!paused_.empty() && paused_.front().due <= std::chrono::steady_clock::now()) {
                        next = std::move(paused_.front().run);
                        paused_.pop_front();
                    } else if (!paused_.empty()) {
                        changed_.wait_until(lock, paused_.front().due);
                    } else {
                        changed_.wait(lock);
                    }
                }
            }
            next();
        }
    }

  private:
    struct Paused {
        std::chrono::steady_clock::time_point due;
        std::function<void()> run;
    };

    std::mutex mutex_; // guards soon_ and paused_
    std::condition_variable changed_;
    std::deque<std::function<void()>> soon_;
    std::deque<Paused> paused_; // in order of their due times: every pause is the same
};

// The window's receiver of "Server Status" without the window: the same hand-over to a stand-in
// for its GUI thread, where each log line is kept as the log panel keeps it.
class StatusSink {
  public:
    explicit StatusSink(StandInLoop& loop)
        : hand_over_([&loop](std::function<void()> run) { loop.post(std::move(run)); },
                     [&loop](std::function<void()> run) { loop.post_after_pause(std::move(run)); },
                     [this](hub::GuiHandOver<scripts::StatusMap>::Batch& batch) {
                         while (const auto status = batch.next())
                             handle(*status);
                     }) {}

    // Any thread: hand over and return at once, as the window's receiver does.
    void hand_over(scripts::StatusMap status) { hand_over_.hand_over(std::move(status)); }

    // Waits until "stopped" has been handled; false after `timeout`.
    bool wait_until_stopped(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return handled_.wait_for(lock, timeout, [&] { return is_stopped_; });
    }

    std::size_t log_line_count() {
        std::lock_guard lock(mutex_);
        return log_line_count_;
    }

  private:
    void handle(const scripts::StatusMap& status) {
        for (const scripts::StatusPart& part : scripts::read_status(status)) {
            switch (part.kind) {
            case scripts::StatusKind::log: {
                log_ += part.text;
                log_ += '\n';
                std::lock_guard lock(mutex_);
                ++log_line_count_;
                break;
            }
            case scripts::StatusKind::port:
                std::printf("port %.*s\n", static_cast<int>(part.text.size()), part.text.data());
                std::fflush(stdout);
                break;
            case scripts::StatusKind::failure:
                std::fprintf(stderr, "start failed: %.*s\n", static_cast<int>(part.text.size()),
                             part.text.data());
                std::_Exit(1);
            case scripts::StatusKind::stopped: {
                std::lock_guard lock(mutex_);
                is_stopped_ = true;
                handled_.notify_all();
                break;
            }
            }
        }
    }

    std::mutex mutex_; // guards log_line_count_ and is_stopped_
    std::condition_variable handled_;
    std::size_t log_line_count_ = 0;
    bool is_stopped_ = false;
    std::string log_; // every line, as the log panel keeps them; the loop's thread only
    hub::GuiHandOver<scripts::StatusMap> hand_over_;
};

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
        return 2;
    }
    // As the program does at its start.
    scripts::os::raise_open_files_limit(scripts::wanted_open_files);
    scripts::os::share_allocator_pools();
    // Blocked before any thread starts, so that every thread inherits the mask and only sigwait
    // below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Never destroyed: the detached threads below may still use them while the process exits.
    auto* loop = new StandInLoop;
    auto* sink = new StatusSink(*loop);
    // At exit: abandoned, waiting for work.
    std::thread([loop] { loop->run(); }).detach();
    const hub::Subscription status_subscription = hub::subscribe<scripts::ServerStatus>(
        [sink](const scripts::ServerStatus& status) { sink->hand_over(status.data); });

    auto controller = std::make_shared<scripts::MyHTTPServer>();
    // At exit: abandoned; "Shutdown" below ends its wait within a second anyway.
    scripts::start_background(controller);
    hub::send(scripts::ServerControl{scripts::start_command(std::stoll(argv[2]), argv[1])});

    int received = 0;
    sigwait(&stop_signals, &received);

    const auto before = std::chrono::steady_clock::now();
    hub::send(scripts::ServerControl{scripts::stop_command()});
    const auto returned = std::chrono::steady_clock::now();
    const bool is_stopped = sink->wait_until_stopped(std::chrono::seconds(5));
    const auto stopped = std::chrono::steady_clock::now();
    std::printf("stop_ms %.3f\nstopped_status_ms %.3f\nlog_lines %zu\npeak_rss_kib %ld\n",
                ms_between(before, returned), is_stopped ? ms_between(before, stopped) : -1.0,
                sink->log_line_count(), peak_rss_kib());
    std::fflush(stdout);
    hub::send(scripts::Shutdown{});
    return is_stopped ? 0 : 1;
}
