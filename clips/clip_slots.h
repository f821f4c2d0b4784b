// The two clip slots, opening a clip into one, and the one-time
// rearrangement of the main window that the first chosen clip brings about.
#pragma once

#include <QString>

class QWidget;

namespace kalvimo {

class TImage;
class TMediaPlayer;
class TOpenDialog;
class TPanel;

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

// What the first opening rearranges: the logo, the two clip panels and the
// two pictures a comparison measures.
struct ClipPanels {
    QWidget* logo;
    TPanel* panel1;
    TPanel* panel2;
    TImage* picture1;
    TImage* picture2;
};

// Hides the logo and puts the two clip panels side by side at 352 x 288;
// sizes the pictures to match.
void ArrangeClipPanels(const ClipPanels& panels);

// One clip's own slot, the other clip's, and its player and panel.
struct ClipControls {
    ClipSlot& own;
    const ClipSlot& other;
    TMediaPlayer& player;
    TPanel& panel;
};

// Opens the file name into clip's slot and player: the first opening
// arranges the panels; the other slot's file is refused with a message. A
// slot takes the new file only once its player has opened it, and window's
// caption then names both slots' files. Throws the player's error when it
// cannot open the file; everything stays as it was then.
void OpenClipFile(const QString& name, const ClipPanels& panels, const ClipControls& clip, QWidget& window);

} // namespace kalvimo
