// What the window's tests share: the one way to reach the window's widgets and fields, running the
// event loop until something holds, and working the widgets as a person does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/evtloop.h>

#include "porvane.h"

// The window's widgets and fields, in reach of the tests without deriving from the window (the
// window names this struct as its friend).
struct PorvaneTestAccess {
    explicit PorvaneTestAccess(Porvane& window)
        : check_for_updates(window.check_for_updates), interface_queue(window.interface_queue),
          ip_address_list(window.ip_address_list), local_path(window.local_path),
          browse_txt(window.browse_txt), clear_log_btn(window.clear_log_btn),
          dir_picker_txt(window.dir_picker_txt), logs_txt(window.logs_txt), m_menubar1(window.m_menubar1),
          m_menuItem1(window.m_menuItem1), m_menuItem2(window.m_menuItem2), m_menuItem3(window.m_menuItem3),
          port_txt(window.port_txt), start_btn(window.start_btn), url_choice_cmb(window.url_choice_cmb) {}

    bool& check_for_updates;
    std::shared_ptr<scripts::JobQueue>& interface_queue;
    std::vector<std::string>& ip_address_list;
    wxString& local_path;
    wxStaticText* browse_txt;
    wxButton* clear_log_btn;
    wxDirPickerCtrl* dir_picker_txt;
    wxTextCtrl* logs_txt;
    wxMenuBar* m_menubar1;
    wxMenuItem* m_menuItem1;
    wxMenuItem* m_menuItem2;
    wxMenuItem* m_menuItem3;
    wxTextCtrl* port_txt;
    wxButton* start_btn;
    wxChoice* url_choice_cmb;
};

namespace window_test {

inline PorvaneTestAccess in(Porvane* window) {
    return PorvaneTestAccess(*window);
}

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for a while, for checks that something does not happen.
inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

inline std::string text_of(const wxString& text) {
    return std::string(text.utf8_str());
}

inline std::vector<std::string> lines_of(const wxString& text) {
    std::vector<std::string> lines;
    const std::string all = text_of(text);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Fire the events that the widgets raise when a person uses them.
inline void press(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

inline void press_enter(wxTextCtrl* text) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, text->GetId());
    event.SetEventObject(text);
    event.SetString(text->GetValue());
    text->ProcessWindowEvent(event);
}

inline void choose_menu(wxFrame* frame, wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

inline void pick_folder(wxDirPickerCtrl* picker, const std::filesystem::path& folder) {
    picker->SetPath(wxString::FromUTF8(folder.string()));
    wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
    picker->ProcessWindowEvent(event);
}

} // namespace window_test
