// Opening URLs in the default browser, with a recording hook for tests.
#include "window/browser.h"

#include <utility>

#include <wx/utils.h>

namespace porvane {

namespace {

// Touched on the GUI thread only, like open_url itself.
BrowserRecorder& recorder() {
    static BrowserRecorder instance;
    return instance;
}

} // namespace

void open_url(const std::string& url, BrowserTarget target) {
    if (recorder()) {
        recorder()(url, target);
        return;
    }
    const int flags = target == BrowserTarget::new_tab ? wxBROWSER_NEW_WINDOW : 0;
    wxLaunchDefaultBrowser(wxString::FromUTF8(url), flags);
}

void set_browser_recorder(BrowserRecorder new_recorder) {
    recorder() = std::move(new_recorder);
}

} // namespace porvane
