// Porvane: the application window, and the program's entry.
#include "porvane.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "porvane_build_settings.h"
#include "scripts/background_thread.h"
#include "window/browser.h"
#include "window/every_choice.h"
#include "window/unicode_digits.h"

namespace porvane {

namespace {

constexpr int refresh_period_ms = 1000;
constexpr std::size_t licence_width = 78;

// The text as code points, whatever the width of wchar_t on this platform.
std::u32string to_code_points(const wxString& text) {
    const std::wstring& wide = text.ToStdWstring();
    std::u32string result;
    result.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto unit = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size()) {
                auto low = static_cast<char32_t>(wide[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        result.push_back(unit);
    }
    return result;
}

std::string to_utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// A narrow path means UTF-8 here but the ANSI code page on Windows, so paths cross between wxString
// and std::filesystem as wide text there.
std::filesystem::path to_path(const wxString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.ToStdWstring());
#else
    return std::filesystem::path(to_utf8(text));
#endif
}

wxString from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return wxString(path.wstring());
#else
    return wxString::FromUTF8(path.string());
#endif
}

// Status texts are UTF-8; one that is not still shows, read byte by byte, rather than vanishing.
wxString from_status_text(std::string_view text) {
    wxString result = wxString::FromUTF8(text.data(), text.size());
    if (result.empty() && !text.empty())
        result = wxString(text.data(), wxConvISO8859_1, text.size());
    return result;
}

} // namespace

std::filesystem::path executable_folder() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return std::filesystem::path(path).parent_path();
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path.parent_path();
#endif
}

std::filesystem::path resource_folder(const std::filesystem::path& executable_folder,
                                      const std::filesystem::path& working_directory) {
    const std::filesystem::path marker = std::filesystem::path("icon") / "wu.ico";
    std::error_code error;
    if (!executable_folder.empty()) {
        if (std::filesystem::is_regular_file(executable_folder / marker, error))
            return executable_folder;
        auto installed = (executable_folder / ".." / "share" / "porvane").lexically_normal();
        if (std::filesystem::is_regular_file(installed / marker, error))
            return installed;
    }
    return std::filesystem::absolute(working_directory, error);
}

std::string wrap_paragraphs(std::string_view text, std::size_t width) {
    // Split into paragraphs of words; a line holding only blanks ends a paragraph.
    std::vector<std::vector<std::string>> paragraphs(1);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        bool is_blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
        if (is_blank) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
        } else {
            std::size_t pos = 0;
            while ((pos = line.find_first_not_of(" \t\r", pos)) != std::string_view::npos) {
                std::size_t word_end = line.find_first_of(" \t\r", pos);
                if (word_end == std::string_view::npos)
                    word_end = line.size();
                paragraphs.back().emplace_back(line.substr(pos, word_end - pos));
                pos = word_end;
            }
        }
        start = end + 1;
    }
    if (paragraphs.back().empty())
        paragraphs.pop_back();

    std::string result;
    for (const auto& words : paragraphs) {
        if (!result.empty())
            result += "\n\n";
        std::size_t line_length = 0;
        for (const auto& word : words) {
            if (line_length > 0 && line_length + 1 + word.size() > width) {
                result += '\n';
                line_length = 0;
            }
            if (line_length > 0) {
                result += ' ';
                ++line_length;
            }
            result += word;
            line_length += word.size();
        }
    }
    return result;
}

} // namespace porvane

Porvane::Porvane(wxWindow* parent, const PorvaneOptions& options)
    : PorvaneFrame(parent),
      gui_hand_over_([this](const std::function<void()>& run) { CallAfter(run); },
                     [this](std::function<void()> run) {
                         paused_gui_run_ = std::move(run);
                         gui_work_timer_.StartOnce(static_cast<int>(hub::gui_run_pause.count()));
                     },
                     [this](hub::GuiHandOver<GuiWork>::Batch& batch) { handle_gui_work(batch); }) {
    // Icons: every image of the icon file. ICO files need their image handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
        wxImage::AddHandler(new wxICOHandler);
    wxIconBundle icons;
    icons.AddIcon(resource_path(wxString::FromUTF8("icon/wu.ico")), wxBITMAP_TYPE_ANY);
    SetIcons(icons);

    name = wxT("Porvane");
    version = wxString::FromUTF8(porvane::version.data(), porvane::version.size());
    local_path = wxGetCwd();
    SetTitle(name + wxT(" ") + version);
    check_for_updates = options.check_for_updates;

    // Receivers run on the sending threads; each only hands its work to the GUI thread.
    server_status_subscription_ = hub::subscribe<scripts::ServerStatus>(
        [this](const scripts::ServerStatus& status) { gui_hand_over_.hand_over(status.data); });
    update_required_subscription_ = hub::subscribe<scripts::SoftwareUpdate>(
        [this](const scripts::SoftwareUpdate& update) { gui_hand_over_.hand_over(update); });
    interface_update_subscription_ = hub::subscribe<scripts::InterfaceUpdate>(
        [this](const scripts::InterfaceUpdate& update) { gui_hand_over_.hand_over(update.interface_list); });

    // At exit: abandoned; it makes one request and ends, or is cut off with the process.
    if (check_for_updates) {
        std::string server_url =
            options.update_url.empty() ? std::string(porvane::update_url) : options.update_url;
        scripts::start_background(
            std::make_shared<scripts::AutoUpdate>(std::move(server_url), porvane::to_utf8(name),
                                                  porvane::to_utf8(version), options.update_ca_bundle));
    }

    ip_address_list.clear();
    interface_queue = std::make_shared<scripts::JobQueue>();
    // At exit: abandoned, waiting on its queue; the queue is shared, so it outlives the window.
    auto monitor =
        options.adapter_source
            ? std::make_shared<scripts::InterfaceMonitor>(interface_queue, options.adapter_source())
            : std::make_shared<scripts::InterfaceMonitor>(interface_queue);
    scripts::start_background(std::move(monitor));
    interface_queue->put(scripts::send_update_job());

    // At exit: abandoned; "Shutdown" from on_close has ended its waiting by then, or nearly.
    http_server_thread = std::make_shared<scripts::MyHTTPServer>();
    scripts::start_background(http_server_thread);

    wxCommandEvent no_event;
    on_port_update(no_event);
    dir_picker_txt->SetPath(local_path);

    // With one adapter the one URL is always the selected entry; choosing it must still open it.
    porvane::report_every_choice(url_choice_cmb);

    gui_work_timer_.SetOwner(this);
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            if (auto run = std::exchange(paused_gui_run_, {}))
                run();
        },
        gui_work_timer_.GetId());

    refresh_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &Porvane::on_refresh, this, refresh_timer.GetId());
    refresh_timer.Start(porvane::refresh_period_ms, wxTIMER_CONTINUOUS);
}

Porvane::~Porvane() {
    // First: once these return no receiver is running or can start, so nothing queues work on a
    // window that is being torn down.
    server_status_subscription_.reset();
    update_required_subscription_.reset();
    interface_update_subscription_.reset();
    refresh_timer.Stop();
    gui_work_timer_.Stop();
}

wxString Porvane::resource_path(const wxString& relative) const {
    auto folder = porvane::resource_folder(porvane::executable_folder(), porvane::to_path(wxGetCwd()));
    return porvane::from_path(folder / porvane::to_path(relative));
}

void Porvane::on_port_update(wxCommandEvent&) {
    if (porvane::parse_port(porvane::to_code_points(port_txt->GetValue()))) {
        start_btn->Enable();
        port_txt->SetBackgroundColour(wxNullColour);
    } else {
        start_btn->Disable();
        port_txt->SetBackgroundColour(wxColour(wxT("red")));
    }
    port_txt->Refresh();
}

void Porvane::on_start(wxCommandEvent&) {
    // A disabled button raises no event; this holds back the Enter key of an invalid port.
    if (!start_btn->IsEnabled())
        return;
    if (start_btn->GetLabel() == wxT("Start")) {
        start_btn->SetLabel(wxT("Stop"));
        start_server();
    } else {
        stop_server();
    }
}

void Porvane::start_server() {
    port_txt->Disable();
    dir_picker_txt->Disable();
    wxCommandEvent no_event;
    on_clear_log(no_event);
    // The button is enabled only while the text is valid, so the port is there.
    const auto port = porvane::parse_port(porvane::to_code_points(port_txt->GetValue())).value_or(0);
    hub::send(scripts::ServerControl{scripts::start_command(port, porvane::to_utf8(local_path))});
}

void Porvane::stop_server() {
    hub::send(scripts::ServerControl{scripts::stop_command()});
}

void Porvane::server_stopped() {
    port_txt->Enable();
    dir_picker_txt->Enable();
    start_btn->SetLabel(wxT("Start"));
}

void Porvane::server_status(const scripts::StatusParts& parts) {
    // A map may hold several forms; each is handled, in the reader's fixed order.
    for (const scripts::StatusPart& part : parts) {
        switch (part.kind) {
        case scripts::StatusKind::stopped:
            server_stopped();
            url_choice_cmb->Hide();
            browse_txt->Hide();
            break;
        case scripts::StatusKind::port:
            show_urls(porvane::from_status_text(part.text));
            break;
        case scripts::StatusKind::log:
            append_log(porvane::from_status_text(part.text) + wxT("\n"));
            break;
        case scripts::StatusKind::failure: {
            wxMessageDialog dialog(this,
                                   wxT("Sorry that port is in use, or you don't have permission to use it.\r"
                                       "You can try port 0 for auto port selection.\r\r") +
                                       porvane::from_status_text(part.text),
                                   wxT("Port unavailable"), wxOK);
            dialog.ShowModal();
            stop_server();
            break;
        }
        }
    }
}

void Porvane::show_urls(const wxString& port_text) {
    url_choice_cmb->Clear();
    if (ip_address_list.empty()) {
        url_choice_cmb->Append(wxT("http://localhost:") + port_text);
    } else {
        for (const auto& address : ip_address_list)
            url_choice_cmb->Append(wxT("http://") + wxString::FromUTF8(address) + wxT(":") + port_text);
    }
    url_choice_cmb->SetSelection(0);
    url_choice_cmb->Show();
    browse_txt->Show();
    // The panel's sizer places them; the frame's own layout alone would not reach it.
    m_panel1->Layout();
    Layout();
}

void Porvane::append_log(const wxString& lines) {
    logs_txt->AppendText(lines);
}

void Porvane::on_browse(wxCommandEvent&) {
    const wxString url = url_choice_cmb->GetStringSelection();
    if (!url.empty())
        porvane::open_url(porvane::to_utf8(url), porvane::BrowserTarget::new_tab);
}

void Porvane::on_local_path(wxFileDirPickerEvent&) {
    local_path = dir_picker_txt->GetPath();
}

void Porvane::on_clear_log(wxCommandEvent&) {
    logs_txt->Clear();
}

void Porvane::on_close(wxCloseEvent& event) {
    Hide();
    // The close goes on to destroy the window: what is still handed over is dropped.
    gui_hand_over_.close();
    hub::send(scripts::Shutdown{});
    event.Skip();
}

void Porvane::on_exit(wxCommandEvent&) {
    Close();
}

void Porvane::on_refresh(wxTimerEvent&) {
    interface_queue->put(scripts::check_changes_job());
}

void Porvane::interface_update(const std::shared_ptr<const scripts::InterfaceList>& interface_list) {
    std::vector<std::string> addresses;
    if (interface_list) {
        for (const auto& record : *interface_list) {
            // The first IPv4 address: an IPv6 one would give a malformed URL, and the server
            // listens on IPv4 only.
            auto first =
                std::find_if(record.ip_addresses.begin(), record.ip_addresses.end(),
                             [](const std::string& a) { return scripts::parse_ipv4_address(a).has_value(); });
            if (first != record.ip_addresses.end())
                addresses.push_back(*first);
        }
    }
    ip_address_list = std::move(addresses);
}

void Porvane::update_required(const std::string&, const std::string& url) {
    wxMessageDialog dialog(this,
                           wxT("An update is available. ") + wxString(wxT("\r")) +
                               wxT("Would you like to go to the download page?"),
                           wxT("Update available"), wxOK | wxCANCEL);
    if (dialog.ShowModal() == wxID_OK)
        porvane::open_url(url, porvane::BrowserTarget::current_window);
}

void Porvane::on_about_box(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName(name);
    info.SetVersion(version);
    info.SetDescription(wxT("The Porvane is a tool that allow you to host\n"
                            "files in a folder as if they were on a webserver.\n"));
    info.SetLicence(
        wxString::FromUTF8(porvane::wrap_paragraphs(porvane::licence_text, porvane::licence_width)));
    info.AddDeveloper(wxT("The Porvane developers"));
    wxAboutBox(info, nullptr);
}

void Porvane::on_beer(wxCommandEvent&) {
    wxMessageDialog dialog(this, wxT("If you enjoy this program \n Learn how you can help out"),
                           wxT("Buy me a beer"), wxOK);
    if (dialog.ShowModal() == wxID_OK)
        porvane::open_url(std::string(porvane::donation_url), porvane::BrowserTarget::new_tab);
    // The dialog lives on this stack frame: it is destroyed here whatever it returned.
}

void Porvane::handle_gui_work(hub::GuiHandOver<GuiWork>::Batch& batch) {
    // Consecutive log lines go into the log box with one append: a flood of requests must not
    // cost one widget update per line.
    wxString pending_log;
    auto flush_log = [&] {
        if (!pending_log.empty()) {
            append_log(pending_log);
            pending_log.clear();
        }
    };
    while (auto work = batch.next()) {
        if (const auto* status = std::get_if<scripts::StatusMap>(&*work)) {
            // Read once, into its kinds, which the rest of the way takes.
            const scripts::StatusParts parts = scripts::read_status(*status);
            if (parts.size() == 1 && parts.begin()->kind == scripts::StatusKind::log) {
                pending_log += porvane::from_status_text(parts.begin()->text) + wxT("\n");
                continue;
            }
            flush_log();
            // A dialog runs an event loop of its own, in which the rest must still come in order.
            if (parts.find(scripts::StatusKind::failure))
                batch.defer_rest();
            server_status(parts);
            continue;
        }
        flush_log();
        if (const auto* update = std::get_if<scripts::SoftwareUpdate>(&*work)) {
            batch.defer_rest();
            update_required(update->message, update->url);
        } else if (const auto* interfaces =
                       std::get_if<std::shared_ptr<const scripts::InterfaceList>>(&*work)) {
            interface_update(*interfaces);
        }
    }
    flush_log();
}
