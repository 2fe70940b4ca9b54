// PorvaneFrame: builds the widgets, sizers and menus of the main window and binds its events.
#include "porvane_gui.h"

#include "scripts/messages/server_control.h"

PorvaneFrame::PorvaneFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL) {
    // Every size and gap in device-independent pixels: at 150 % the window opens as large in inches
    // as at 100 %, and its text still fits. At 96 DPI these are the plain pixel counts.
    this->SetSizeHints(FromDIP(wxSize(500, 300)), wxDefaultSize);

    // The frame's sizer holds only the panel, so the panel fills the frame and the frame's size
    // follows from what the panel holds once Fit runs below.
    wxBoxSizer* bSizer1 = new wxBoxSizer(wxVERTICAL);

    m_panel1 = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Rows stacked top to bottom: the folder row, the port row, a rule, the log box, and the
    // browse row at the foot.
    wxBoxSizer* bSizer6 = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* bSizer101 = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* bSizer91 = new wxBoxSizer(wxHORIZONTAL);

    m_staticText4 =
        new wxStaticText(m_panel1, wxID_ANY, wxT("Serving Directory"), wxDefaultPosition, wxDefaultSize, 0);
    m_staticText4->Wrap(-1);
    bSizer91->Add(m_staticText4, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(5));

    dir_picker_txt = new wxDirPickerCtrl(m_panel1, wxID_ANY, wxEmptyString, wxT("Select a folder"),
                                         wxDefaultPosition, wxDefaultSize, wxDIRP_DEFAULT_STYLE);
    // Proportion 1 gives the picker all the row's spare width, while its label keeps its own size.
    bSizer91->Add(dir_picker_txt, 1, 0, FromDIP(5));

    bSizer101->Add(bSizer91, 1, wxEXPAND | wxALL, FromDIP(5));

    bSizer6->Add(bSizer101, 0, wxEXPAND, FromDIP(5));

    wxBoxSizer* bSizer2 = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* bSizer4 = new wxBoxSizer(wxHORIZONTAL);

    port_name =
        new wxStaticText(m_panel1, wxID_ANY, wxT("Serving on Port"), wxDefaultPosition, wxDefaultSize, 0);
    port_name->Wrap(-1);
    bSizer4->Add(port_name, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(5));

    // The starting "8000" raises no handled text event, because handlers are bound only at the
    // end; Porvane checks it by calling on_port_update itself. wxTE_PROCESS_ENTER makes Enter
    // raise wxEVT_TEXT_ENTER, which is bound to on_start below.
    port_txt =
        new wxTextCtrl(m_panel1, wxID_ANY, wxT("8000"), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    // The cast matches the %lld format whatever integer type max_port has.
    port_txt->SetToolTip(
        wxString::Format(wxT("Enter a port between 1-%lld, or 0 for automatic port selection."),
                         static_cast<long long>(scripts::max_port)));
    bSizer4->Add(port_txt, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(5));

    bSizer2->Add(bSizer4, 1, wxALL, FromDIP(5));

    wxBoxSizer* bSizer3 = new wxBoxSizer(wxVERTICAL);

    start_btn = new wxButton(m_panel1, wxID_ANY, wxT("Start"), wxDefaultPosition, wxDefaultSize, 0);
    bSizer3->Add(start_btn, 0, wxALL, FromDIP(5));

    bSizer2->Add(bSizer3, 0, wxALIGN_CENTER_VERTICAL, FromDIP(5));

    bSizer6->Add(bSizer2, 0, wxEXPAND, FromDIP(5));

    m_staticline1 = new wxStaticLine(m_panel1, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    bSizer6->Add(m_staticline1, 0, wxEXPAND | wxALL, FromDIP(5));

    wxStaticBoxSizer* sbSizer1 =
        new wxStaticBoxSizer(new wxStaticBox(m_panel1, wxID_ANY, wxT("Logs")), wxVERTICAL);

    // The log box's parent is the static box, as the toolkit wants for controls inside a
    // wxStaticBoxSizer. Read-only, so only Porvane's appends and Clear Log change it.
    logs_txt = new wxTextCtrl(sbSizer1->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                              wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    sbSizer1->Add(logs_txt, 1, wxEXPAND, FromDIP(5));

    bSizer6->Add(sbSizer1, 1, wxEXPAND | wxALL, FromDIP(5));

    wxBoxSizer* bSizer8 = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* bSizer10 = new wxBoxSizer(wxHORIZONTAL);

    browse_txt =
        new wxStaticText(m_panel1, wxID_ANY, wxT("Test In browser"), wxDefaultPosition, wxDefaultSize, 0);
    browse_txt->Wrap(-1);
    // Hidden widgets take no room in the sizer; show_urls shows them and re-lays out the panel,
    // and a stopped status hides them again.
    browse_txt->Hide();
    bSizer10->Add(browse_txt, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(5));

    url_choice_cmb = new wxChoice(m_panel1, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    url_choice_cmb->Hide();
    url_choice_cmb->SetToolTip(wxT("Select an IP to test"));
    bSizer10->Add(url_choice_cmb, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(5));

    // A stretching spacer pushes the Clear Log button to the row's right edge.
    bSizer10->Add(0, 0, 1, wxEXPAND, FromDIP(5));

    bSizer8->Add(bSizer10, 1, wxEXPAND, FromDIP(5));

    wxBoxSizer* bSizer9 = new wxBoxSizer(wxVERTICAL);

    clear_log_btn = new wxButton(m_panel1, wxID_ANY, wxT("Clear Log"), wxDefaultPosition, wxDefaultSize, 0);
    bSizer9->Add(clear_log_btn, 0, wxALL, FromDIP(5));

    bSizer8->Add(bSizer9, 0, wxEXPAND, FromDIP(5));

    bSizer6->Add(bSizer8, 0, wxEXPAND | wxALL, FromDIP(5));

    m_panel1->SetSizer(bSizer6);
    m_panel1->Layout();
    // The panel is sized to its sizer's minimum, so that fitting the frame to bSizer1 next has a
    // true size to wrap around.
    bSizer6->Fit(m_panel1);
    bSizer1->Add(m_panel1, 1, wxEXPAND, FromDIP(5));

    this->SetSizer(bSizer1);
    this->Layout();
    // Fit sizes the frame to its content, but not below the minimum set by SetSizeHints at the
    // top.
    bSizer1->Fit(this);

    // Menu items take wxID_ANY, so their handlers are bound below by each item's generated id, not
    // by a fixed one.
    m_menubar1 = new wxMenuBar(0);
    m_menu1 = new wxMenu();
    m_menuItem1 = new wxMenuItem(m_menu1, wxID_ANY, wxT("Exit"), wxEmptyString, wxITEM_NORMAL);
    m_menu1->Append(m_menuItem1);

    m_menubar1->Append(m_menu1, wxT("File"));

    m_menu2 = new wxMenu();
    m_menuItem2 = new wxMenuItem(m_menu2, wxID_ANY, wxT("Beer"), wxEmptyString, wxITEM_NORMAL);
    m_menu2->Append(m_menuItem2);

    m_menuItem3 = new wxMenuItem(m_menu2, wxID_ANY, wxT("About"), wxEmptyString, wxITEM_NORMAL);
    m_menu2->Append(m_menuItem3);

    m_menubar1->Append(m_menu2, wxT("Help"));

    this->SetMenuBar(m_menubar1);

    this->Centre(wxBOTH);

    // Bound last, so that no handler runs while the window is built.
    this->Bind(wxEVT_CLOSE_WINDOW, &PorvaneFrame::on_close, this);
    dir_picker_txt->Bind(wxEVT_DIRPICKER_CHANGED, &PorvaneFrame::on_local_path, this);
    // Each edit raises wxEVT_TEXT, so the port is checked again on every keystroke and the Start
    // button follows.
    port_txt->Bind(wxEVT_TEXT, &PorvaneFrame::on_port_update, this);
    port_txt->Bind(wxEVT_TEXT_ENTER, &PorvaneFrame::on_start, this);
    start_btn->Bind(wxEVT_BUTTON, &PorvaneFrame::on_start, this);
    // Choosing an entry opens it in the browser; Porvane's report_every_choice makes choosing the
    // entry already selected raise the event too.
    url_choice_cmb->Bind(wxEVT_CHOICE, &PorvaneFrame::on_browse, this);
    clear_log_btn->Bind(wxEVT_BUTTON, &PorvaneFrame::on_clear_log, this);
    // These handlers are virtual members; binding them through PorvaneFrame pointers still calls
    // Porvane's overrides, by the language's virtual dispatch.
    this->Bind(wxEVT_MENU, &PorvaneFrame::on_exit, this, m_menuItem1->GetId());
    this->Bind(wxEVT_MENU, &PorvaneFrame::on_beer, this, m_menuItem2->GetId());
    this->Bind(wxEVT_MENU, &PorvaneFrame::on_about_box, this, m_menuItem3->GetId());
}

// Child windows and the sizers set on them belong to the window hierarchy, and the toolkit deletes
// them with the frame.
PorvaneFrame::~PorvaneFrame() = default;
