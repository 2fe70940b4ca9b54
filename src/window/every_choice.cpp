// Every choice of a drop-down reported: on GTK the selection is cleared, silently, as the list
// closes, so that the choice that follows is a change of the selection whichever entry it is; when
// the list was closed without a choice, the old selection comes back, silently.
#include "window/every_choice.h"

#include <wx/choice.h>

#ifdef __WXGTK__

// The few GObject calls needed here, declared rather than taken from GLib's development headers,
// which the toolkit's own headers do not need; all are stable C API.
extern "C" {
using PorvaneGCallback = void (*)();
unsigned long g_signal_connect_data(void* instance, const char* detailed_signal, PorvaneGCallback handler,
                                    void* data, void* destroy_data, int connect_flags);
void g_signal_handler_disconnect(void* instance, unsigned long handler_id);
void g_object_get(void* object, const char* first_property_name, ...);
}

namespace {

// GTK's "notify::popup-shown" on the drop-down, GUI thread. The list's "deactivate", which hides
// it, comes before the activation of the entry chosen, so the selection is cleared in time.
extern "C" void on_popup_shown(void* widget, void* /*property*/, void* data) {
    int is_shown = 0; // a gboolean
    g_object_get(widget, "popup-shown", &is_shown, nullptr);
    auto* choice = static_cast<wxChoice*>(data);
    if (is_shown || choice->GetSelection() == wxNOT_FOUND)
        return;
    const int selected = choice->GetSelection();
    // The toolkit raises no event for a selection the program sets.
    choice->SetSelection(wxNOT_FOUND);
    // After the activation that may follow in the same dispatch; dropped with the drop-down.
    choice->CallAfter([choice, selected] {
        if (choice->GetSelection() == wxNOT_FOUND && static_cast<unsigned>(selected) < choice->GetCount())
            choice->SetSelection(selected);
    });
}

} // namespace

namespace porvane {

void report_every_choice(wxChoice* choice) {
    void* widget = choice->GetHandle();
    const unsigned long handler =
        g_signal_connect_data(widget, "notify::popup-shown",
                              reinterpret_cast<PorvaneGCallback>(&on_popup_shown), choice, nullptr, 0);
    // No call may reach a drop-down that is being destroyed.
    choice->Bind(wxEVT_DESTROY, [choice, widget, handler](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == choice)
            g_signal_handler_disconnect(widget, handler);
        event.Skip();
    });
}

} // namespace porvane

#else

namespace porvane {

void report_every_choice(wxChoice*) {}

} // namespace porvane

#endif
