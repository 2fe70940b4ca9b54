// PorvaneFrame: the layout of the main window (widgets, sizers, menus, event bindings), no behaviour.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class PorvaneFrame : public wxFrame {
  public:
    explicit PorvaneFrame(wxWindow* parent);
    ~PorvaneFrame() override;

  protected:
    wxPanel* m_panel1;
    wxStaticText* m_staticText4;
    wxDirPickerCtrl* dir_picker_txt;
    wxStaticText* port_name;
    wxTextCtrl* port_txt;
    wxButton* start_btn;
    wxStaticLine* m_staticline1;
    wxTextCtrl* logs_txt;
    wxStaticText* browse_txt;
    wxChoice* url_choice_cmb;
    wxButton* clear_log_btn;
    wxMenuBar* m_menubar1;
    wxMenu* m_menu1;
    wxMenuItem* m_menuItem1;
    wxMenu* m_menu2;
    wxMenuItem* m_menuItem2;
    wxMenuItem* m_menuItem3;

    // Each handler only lets the event go on; the application window overrides the ones it needs.
    virtual void on_close(wxCloseEvent& event) { event.Skip(); }
    virtual void on_local_path(wxFileDirPickerEvent& event) { event.Skip(); }
    virtual void on_port_update(wxCommandEvent& event) { event.Skip(); }
    virtual void on_start(wxCommandEvent& event) { event.Skip(); }
    virtual void on_browse(wxCommandEvent& event) { event.Skip(); }
    virtual void on_clear_log(wxCommandEvent& event) { event.Skip(); }
    virtual void on_exit(wxCommandEvent& event) { event.Skip(); }
    virtual void on_beer(wxCommandEvent& event) { event.Skip(); }
    virtual void on_about_box(wxCommandEvent& event) { event.Skip(); }
};
