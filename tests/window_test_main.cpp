// Entry of the GUI tests: opens the toolkit on the display, answers stray dialogs, runs the tests.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/modalhook.h>

namespace {

// A modal dialog that no test expected would wait for a human for ever: fail the test instead and
// close the dialog. Test hooks, registered later, are asked first.
class UnexpectedDialogGuard : public wxModalDialogHook {
  protected:
    int Enter(wxDialog* dialog) override {
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot open the display: the GUI tests need one (xvfb-run)\n");
        return 1;
    }
    // The toolkit's own complaints go to stderr rather than into message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // One event loop, active for the whole run, through which the tests pump events.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    UnexpectedDialogGuard guard;
    guard.Register();
    const int result = RUN_ALL_TESTS();
    guard.Unregister();
    wxEntryCleanup();
    return result;
}
