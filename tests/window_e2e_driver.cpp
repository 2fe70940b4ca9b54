// Drives the unmodified program from the end-to-end tests: preloaded into it (LD_PRELOAD), it reads
// one command per line on standard input, carries it out on the GUI thread through the widgets'
// own events, and answers on standard output with lines that start with "e2e ". It reaches the
// widgets as the window's tests do, through PorvaneTestAccess.
//
//   port <text>       types <text> into the port box
//   press <label>     presses the button with that label (a disabled button is not pressed)
//   urls              "e2e urls hidden", or "e2e urls <entry>..." with the drop-down's entries
//   choose <index>    chooses an entry of the drop-down, as a person does
//   log               "e2e log <line>" per line of the log, then "e2e log-end"
//   menu <menu> <item>  chooses a menu item, e.g. "menu Help About"
//   popup             opens the drop-down's list (for screenshots)
//   close             closes the window as its close box does; answers whether it is still shown
// Every command answers at least one line; "e2e wait" means the window does not exist yet.
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "window_test_support.h"

extern "C" void gtk_combo_box_popup(void* combo_box);

namespace {

std::mutex output_mutex; // one answer line at a time

void answer(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fprintf(stdout, "e2e %s\n", line.c_str());
    std::fflush(stdout);
}

void fire(wxWindow* target, wxEventType type, int index = 0, const wxString& text = {}) {
    wxCommandEvent event(type, target->GetId());
    event.SetEventObject(target);
    event.SetInt(index);
    event.SetString(text);
    target->ProcessWindowEvent(event);
}

// GUI thread.
void run_command(const std::string& line) {
    // The program's one top window is its Porvane. The cast is unchecked: the program's own type
    // information is not in reach of a module preloaded into it.
    auto* window =
        static_cast<Porvane*>(dynamic_cast<wxFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr));
    if (!window || !window->IsShown()) {
        answer("wait");
        return;
    }
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    const PorvaneTestAccess widgets(*window);
    wxTextCtrl* port = widgets.port_txt;
    wxTextCtrl* log = widgets.logs_txt;
    wxChoice* choice = widgets.url_choice_cmb;

    if (command == "port") {
        port->SetValue(wxString::FromUTF8(rest));
        answer("ok");
    } else if (command == "press") {
        wxButton* button = nullptr;
        for (wxButton* candidate : {widgets.start_btn, widgets.clear_log_btn})
            if (candidate->GetLabel() == wxString::FromUTF8(rest))
                button = candidate;
        if (button && button->IsEnabled()) {
            fire(button, wxEVT_BUTTON);
            answer("ok");
        } else {
            answer(button ? "disabled" : "no-such-button");
        }
    } else if (command == "urls") {
        std::string entries = "urls";
        if (!choice->IsShown())
            entries += " hidden";
        else
            for (const wxString& entry : choice->GetStrings())
                entries += " " + std::string(entry.utf8_str());
        answer(entries);
    } else if (command == "choose") {
        const int index = std::stoi(rest);
        choice->SetSelection(index);
        fire(choice, wxEVT_CHOICE, index, choice->GetString(static_cast<unsigned>(index)));
        answer("ok");
    } else if (command == "log") {
        std::istringstream lines(std::string(log->GetValue().utf8_str()));
        for (std::string text; std::getline(lines, text);)
            answer("log " + text);
        answer("log-end");
    } else if (command == "menu") {
        std::istringstream names(rest);
        std::string menu, item;
        names >> menu >> item;
        const int id = window->GetMenuBar()->FindMenuItem(menu, item);
        if (id == wxNOT_FOUND) {
            answer("no-such-item");
        } else {
            answer("ok");
            wxCommandEvent event(wxEVT_MENU, id);
            event.SetEventObject(window);
            window->ProcessWindowEvent(event);
        }
    } else if (command == "popup") {
        gtk_combo_box_popup(choice->GetHandle());
        answer("ok");
    } else if (command == "close") {
        window->Close();
        answer(window->IsShown() ? "closed shown" : "closed hidden");
    } else {
        answer("unknown " + line);
    }
}

// A thread of its own reads the commands; each is handed to the GUI thread. Abandoned at exit.
struct Driver {
    Driver() {
        std::thread([] {
            for (std::string line; std::getline(std::cin, line);) {
                if (wxTheApp)
                    wxTheApp->CallAfter([line] { run_command(line); });
                else
                    answer("wait");
            }
        }).detach();
    }
} driver;

} // namespace
