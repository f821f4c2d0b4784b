/*
 * Shows a clip's file, position and length, and lines clip 2 up with clip 1 through the players
 * and the shared slots.
 */
#include "clip_info.h"

#include "clip_slots.h"
#include "media_player.h"
#include "message_box.h"
#include "spin_edit.h"

#include <cstdint>

namespace kalvimo {

void ShowClipInformation(const ClipSlot& slot, const TMediaPlayer& player)
{
    if (!slot.loaded)
        return;
    // Position before length.
    QString text = slot.fileName + QStringLiteral("\nPosition:") + QString::number(player.Position());
    text += QStringLiteral("\nLength:") + QString::number(player.Length());
    ShowMessage(text);
}

void SynchroniseClips(const TMediaPlayer& player1, TMediaPlayer& player2, TCSpinEdit& dist)
{
    if (!slot1.loaded || !slot2.loaded)
        return;
    // The sum is taken in 64 bits so it cannot overflow; position 5 with -10 gives -5, which
    // setPosition ignores.
    player2.setPosition(std::int64_t{player1.Position()} + dist.Value());
}

} // namespace kalvimo
