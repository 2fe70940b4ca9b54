// The one place through which the window opens a URL in the user's default web browser.
#pragma once

#include <functional>
#include <string>

namespace porvane {

enum class BrowserTarget {
    current_window, // the ordinary open
    new_tab,
};

// Opens `url` in the default browser; runs on the GUI thread. The result is deliberately not
// examined: when no browser can be started there is nothing useful to tell the user.
void open_url(const std::string& url, BrowserTarget target);

// For tests: while set, open_url hands its arguments to `recorder` instead of starting a browser.
// An empty function restores the real opening.
using BrowserRecorder = std::function<void(const std::string& url, BrowserTarget target)>;
void set_browser_recorder(BrowserRecorder recorder);

} // namespace porvane
