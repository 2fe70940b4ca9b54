// Porvane: the application window. Serving controls, status display, address list, update prompt
// and Help menu on top of the PorvaneFrame layout.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <wx/timer.h>

#include "hub/gui_hand_over.h"
#include "hub/signal_hub.h"
#include "porvane_gui.h"
#include "scripts/auto_update.h"
#include "scripts/http_server.h"
#include "scripts/interface_monitor.h"
#include "scripts/interfaces/adapter_source.h"
#include "scripts/job_queue.h"
#include "scripts/messages/monitor_jobs.h"

// Construction choices that exist for tests only; the program always uses the defaults.
struct PorvaneOptions {
    // Off: no update thread is created, so no request leaves the machine.
    bool check_for_updates = true;
    // Set: the update service's base URL and the trusted roots that verify it, instead of the
    // built-in URL and the system's roots.
    std::string update_url;
    std::string update_ca_bundle;
    // Set: the interface monitor reads its adapters from this source instead of the system.
    std::function<std::unique_ptr<scripts::AdapterSource>()> adapter_source;
};

class Porvane : public PorvaneFrame {
  public:
    explicit Porvane(wxWindow* parent, const PorvaneOptions& options = {});
    ~Porvane() override;

    // The full path of `relative` under the program's resource folder.
    wxString resource_path(const wxString& relative) const;

  protected:
    friend struct PorvaneTestAccess; // the window's tests read its widgets and fields

    void on_close(wxCloseEvent& event) override;
    void on_local_path(wxFileDirPickerEvent& event) override;
    void on_port_update(wxCommandEvent& event) override;
    void on_start(wxCommandEvent& event) override;
    void on_browse(wxCommandEvent& event) override;
    void on_clear_log(wxCommandEvent& event) override;
    void on_exit(wxCommandEvent& event) override;
    void on_beer(wxCommandEvent& event) override;
    void on_about_box(wxCommandEvent& event) override;
    void on_refresh(wxTimerEvent& event);

    void start_server();
    void stop_server();
    void server_stopped();

    // The receivers' work, run on the GUI thread.
    // Handles the kinds that one status map holds, read once by the GUI hand-over.
    void server_status(const scripts::StatusParts& parts);
    void interface_update(const std::shared_ptr<const scripts::InterfaceList>& interface_list);
    void update_required(const std::string& message, const std::string& url);

    // Fields; all of them are read and written on the GUI thread only.
    wxString name;
    wxString version;
    wxString local_path;
    bool check_for_updates = false;
    std::vector<std::string> ip_address_list;
    std::shared_ptr<scripts::JobQueue> interface_queue; // shared with the monitor thread
    std::shared_ptr<scripts::MyHTTPServer> http_server_thread;
    wxTimer refresh_timer;

  private:
    // One piece of work handed from a receiver to the GUI thread.
    using GuiWork = std::variant<scripts::StatusMap, std::shared_ptr<const scripts::InterfaceList>,
                                 scripts::SoftwareUpdate>;

    // GUI thread: runs one run of handed-over work, in order of arrival.
    void handle_gui_work(hub::GuiHandOver<GuiWork>::Batch& batch);
    // Fills the drop-down with one URL per address on that port, selects the first and shows it.
    void show_urls(const wxString& port_text);
    void append_log(const wxString& lines);

    // Runs the hand-over again after a pause, while work keeps arriving or a dialog is open.
    wxTimer gui_work_timer_;
    std::function<void()> paused_gui_run_; // what the timer runs; GUI thread only
    // Receivers hand their work to the GUI thread through this.
    hub::GuiHandOver<GuiWork> gui_hand_over_;

    // The window's subscriptions; ended first thing in the destructor.
    hub::Subscription server_status_subscription_;
    hub::Subscription update_required_subscription_;
    hub::Subscription interface_update_subscription_;
};

namespace porvane {

// The folder that holds the program's packaged files (icon/wu.ico): the executable's own folder,
// else <executable folder>/../share/porvane (the installed layout), else `working_directory`.
std::filesystem::path resource_folder(const std::filesystem::path& executable_folder,
                                      const std::filesystem::path& working_directory);

// The folder of the running executable; empty when it cannot be found.
std::filesystem::path executable_folder();

// Re-flows each paragraph (paragraphs are separated by blank lines) so that no line is longer than
// `width` characters, unless a single word is; lines are separated by line feeds, with none at the end.
std::string wrap_paragraphs(std::string_view text, std::size_t width);

} // namespace porvane
