// Clip information on a click on a clip's picture, and "Синхр.", which puts
// clip 2 where a comparison would pair it with clip 1's current frame.
#pragma once

namespace kalvimo {

struct ClipSlot;
class TCSpinEdit;
class TMediaPlayer;

// The slot's file, its player's position and length, in the plain message
// box; nothing for a slot that holds no clip. Throws the player's error when
// the slot's player holds no clip.
void ShowClipInformation(const ClipSlot& slot, const TMediaPlayer& player);

// Moves player2 to player1's position plus dist's value; nothing unless both
// slots are loaded.
void SynchroniseClips(const TMediaPlayer& player1, TMediaPlayer& player2, TCSpinEdit& dist);

} // namespace kalvimo
