// A drop-down that reports every choice a person makes, the entry already selected included.
#pragma once

class wxChoice;

namespace porvane {

// From now on, a person's choice of the entry that is already selected raises wxEVT_CHOICE too, as
// a choice of another entry does. Windows' drop-down reports such a choice by itself; GTK's
// reports only a change of the selection. Selections made by the program still raise nothing.
// GUI thread.
void report_every_choice(wxChoice* choice);

} // namespace porvane
