// The two clip slots, and the one-time rearrangement of the main window that
// the first chosen clip brings about.
#pragma once

#include <QString>

namespace kalvimo {

class TForm1;

// One clip: the file it holds (the full path as the open dialog returned it)
// and whether it has accepted one. Once loaded, a slot stays loaded.
struct ClipSlot {
    QString fileName;
    bool loaded = false;
};

extern ClipSlot slot1; // clip 1, normally the source: MediaPlayer1 in Panel1
extern ClipSlot slot2; // clip 2, an encoding: MediaPlayer2 in Panel2

// True until ArrangeClipPanels has run.
extern bool layoutPending;

// Hides the logo and puts the two clip panels side by side at 352 x 288;
// sizes the off-screen pictures to match.
void ArrangeClipPanels(TForm1& form);

} // namespace kalvimo
