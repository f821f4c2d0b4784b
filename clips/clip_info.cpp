// Clip information on a click on a clip's picture, and "Синхр.", which puts
// clip 2 where a comparison would pair it with clip 1's current frame.
#include "../app/message_box.h"
#include "../app/spin_edit.h"
#include "../app/unit1.h"
#include "clip_slots.h"
#include "media_player.h"

#include <cstdint>

namespace kalvimo {
namespace {

void ShowClipInformation(const ClipSlot& slot, TMediaPlayer& player)
{
    if (!slot.loaded)
        return;
    // Position before length.
    QString text = slot.fileName + QStringLiteral("\nPosition:") + QString::number(player.Position());
    text += QStringLiteral("\nLength:") + QString::number(player.Length());
    ShowMessage(text);
}

} // namespace

void TForm1::Panel1Click(QObject*)
{
    ShowClipInformation(slot1, *MediaPlayer1);
}

void TForm1::Panel2Click(QObject*)
{
    ShowClipInformation(slot2, *MediaPlayer2);
}

void TForm1::BitBtn7Click(QObject*)
{
    if (!slot1.loaded || !slot2.loaded)
        return;
    MediaPlayer2->setPosition(std::int64_t{MediaPlayer1->Position()} + Dist->Value());
}

} // namespace kalvimo
