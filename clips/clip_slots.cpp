/*
 * Holds the two shared clip slots and opens files into them: panels are arranged once, a duplicate
 * is refused, then player, slot and caption follow in that order.
 */
#include "clip_slots.h"

#include "controls.h"
#include "frame_measures.h"
#include "media_player.h"
#include "message_box.h"

namespace kalvimo {

ClipSlot slot1;
ClipSlot slot2;
bool layoutPending = true;

void ArrangeClipPanels(const ClipPanels& panels)
{
    panels.logo->hide();
    panels.panel1->setGeometry(4, 4, FrameWidth, FrameHeight);
    panels.panel1->show();
    // 4 + 352 + 8: an 8-pixel gap after panel 1.
    panels.panel2->setGeometry(364, 4, FrameWidth, FrameHeight);
    panels.panel2->show();
    panels.picture1->setGeometry(4, 4, FrameWidth, FrameHeight);
    panels.picture2->setGeometry(4, 4, FrameWidth, FrameHeight);
    layoutPending = false;
}

void OpenClipFile(const QString& name, const ClipPanels& panels, const ClipControls& clip, QWidget& window)
{
    if (layoutPending)
        ArrangeClipPanels(panels);
    if (name == clip.other.fileName) {
        ShowMessage(QStringLiteral("This Clip Open in Other Window"));
        return;
    }

    clip.player.setFileName(name);
    // Throws on failure, so the slot must be updated only after it.
    clip.player.Open();
    clip.own.fileName = name;
    clip.own.loaded = true;

    clip.panel.repaint();
    // Open leaves frame 0 showing, so this moves to frame 1; a one-frame clip stays at 0.
    clip.player.setPosition(clip.player.Position() + 1);
    window.setWindowTitle(ApplicationTitle + QStringLiteral(" [") + slot1.fileName + QStringLiteral("] [") + slot2.fileName
                          + QStringLiteral("]"));
}

} // namespace kalvimo
