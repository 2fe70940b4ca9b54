// The program's entry: the application object, the main window, the main loop.
#include <cstdio>

#include <wx/app.h>
#include <wx/log.h>

#include "porvane.h"
#include "scripts/http/settings.h"
#include "scripts/os/system.h"

namespace {

// Keeps what the toolkit reports while it starts: when it cannot start (no display), nothing
// would show its message, and the program would end without a word.
class StartLog : public wxLog {
  public:
    wxString text;

  protected:
    // The message as the toolkit wrote it, without the time and level that wxLog puts before it.
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        if (level > wxLOG_Warning)
            return;
        if (!text.empty())
            text += wxT("; ");
        text += message;
    }
};

} // namespace

int main() {
    // The application object adds no behaviour and reads no command line: the toolkit gets the
    // program's name alone.
    // The toolkit's consistency checks (a missing icon file, say) go to standard error: a modal
    // question before the window exists would keep the program from ever starting.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& function, const wxString& condition,
                          const wxString& message) {
        std::fprintf(stderr, "%s:%d: %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                     static_cast<const char*>(function.utf8_str()),
                     static_cast<const char*>(condition.utf8_str()),
                     static_cast<const char*>(message.utf8_str()));
    });
    // Before any thread: the connections served at once follow from it.
    scripts::os::raise_open_files_limit(scripts::wanted_open_files);
    scripts::os::share_allocator_pools();
    wxApp::SetInstance(new wxApp);
    char program_name[] = "porvane";
    char* arguments[] = {program_name, nullptr};
    int argument_count = 1;
    auto* start_log = new StartLog;
    wxLog::SetActiveTarget(start_log);
    if (!wxEntryStart(argument_count, arguments)) {
        const wxString why = start_log->text.empty() ? wxString(wxT("the window system could not be reached"))
                                                     : start_log->text;
        std::fprintf(stderr, "porvane: cannot open its window: %s\n",
                     static_cast<const char*>(why.utf8_str()));
        return 1;
    }
    // Started: the toolkit's own log target from here on.
    delete wxLog::SetActiveTarget(nullptr);
    int exit_code = 0;
    if (wxTheApp->CallOnInit()) {
        auto* window = new Porvane(nullptr);
        window->Show();
        // Ends once the window has been destroyed.
        wxTheApp->OnRun();
        wxTheApp->OnExit();
    } else {
        exit_code = 1;
    }
    wxEntryCleanup();
    return exit_code;
}
