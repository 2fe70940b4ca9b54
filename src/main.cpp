// The program's entry: the application object, the main window, the main loop.
#include <cstdio>

#include <wx/app.h>

#include "porvane.h"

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
    wxApp::SetInstance(new wxApp);
    char program_name[] = "porvane";
    char* arguments[] = {program_name, nullptr};
    int argument_count = 1;
    if (!wxEntryStart(argument_count, arguments))
        return 1;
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
