// Opening a clip into its slot. A slot takes the new file only once its
// player has opened it: a failed or cancelled open leaves the slot, the
// player, its picture and the caption exactly as they were.
#include "clip_slots.h"

#include "../app/controls.h"
#include "../app/message_box.h"
#include "../app/unit1.h"
#include "../compare/core/frame_measures.h"
#include "media_player.h"

namespace kalvimo {

ClipSlot slot1;
ClipSlot slot2;
bool layoutPending = true;

namespace {

void OpenClip(TForm1& form, ClipSlot& own, const ClipSlot& other, TMediaPlayer& player, TPanel& panel)
{
    if (!form.OpenClipDialog1->Execute())
        return;
    if (layoutPending)
        ArrangeClipPanels(form);
    const QString name = form.OpenClipDialog1->fileName();
    if (name == other.fileName) {
        ShowMessage(QStringLiteral("This Clip Open in Other Window"));
        return;
    }

    player.setFileName(name);
    player.Open();
    own.fileName = name;
    own.loaded = true;

    panel.repaint();
    player.setPosition(player.Position() + 1);
    form.setWindowTitle(ApplicationTitle + QStringLiteral(" [") + slot1.fileName + QStringLiteral("] [") + slot2.fileName
                        + QStringLiteral("]"));
}

} // namespace

void ArrangeClipPanels(TForm1& form)
{
    form.Image1->hide();
    form.Panel1->setGeometry(4, 4, FrameWidth, FrameHeight);
    form.Panel1->show();
    form.Panel2->setGeometry(364, 4, FrameWidth, FrameHeight);
    form.Panel2->show();
    form.Img1->setGeometry(4, 4, FrameWidth, FrameHeight);
    form.Img2->setGeometry(4, 4, FrameWidth, FrameHeight);
    layoutPending = false;
}

void TForm1::BitBtn1Click(QObject*)
{
    OpenClip(*this, slot1, slot2, *MediaPlayer1, *Panel1);
}

void TForm1::BitBtn2Click(QObject*)
{
    OpenClip(*this, slot2, slot1, *MediaPlayer2, *Panel2);
}

} // namespace kalvimo
