// Test clips, made on demand with the ffmpeg program from frames we paint
// ourselves, and cached by name in the clip folder (KALVIMO_TEST_CLIPS, or a
// folder under the system's temporary folder).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalvimo::test {

struct ClipFormat {
    std::string name;                   // short, used in file names and test traces
    std::string extension;              // with the dot
    std::vector<std::string> arguments; // ffmpeg's output options
    bool lossless;                      // RGB survives exactly
};

// The containers and codecs the frame source must get exactly right.
const std::vector<ClipFormat>& ClipFormats();
const ClipFormat& ClipFormatNamed(const std::string& name);

// Paints frame n into pixels (width * height words 0xAARRGGBB, row-major).
using Painter = std::function<void(int n, std::uint32_t* pixels)>;

// Encodes frames 0..frames-1 at 25 frames per second into the clip folder
// under fileName, unless a clip of that name is already there. Safe against
// concurrent test processes making the same clip. Returns the full path.
std::string MakeClip(const std::string& fileName, const ClipFormat& format, int width, int height, int frames, const Painter& paint);

// A clip whose frame n shows the number n in large blocks over moving
// texture (see ReadFrameNumber).
std::string MakeNumberedClip(const ClipFormat& format, int width, int height, int frames);

// Frame n of a pattern of saturated colours in sharp-edged bars and squares
// that move with n, so that any difference in chroma handling shows.
void PaintColourFrame(int n, int width, int height, std::uint32_t* pixels);

// ffmpeg -i from, then arguments, into fileName in the clip folder, unless a
// clip of that name is already there. Returns the full path.
std::string TranscodeClip(const std::string& from, const std::string& fileName, const std::vector<std::string>& arguments);

// A transport stream whose frame size changes after its first frames:
// MPEG-2 at width0 x height0, then at width1 x height1 (two streams joined
// byte by byte, as recordings that switch resolution are), frames each.
std::string MakeSizeChangingClip(int width0, int height0, int width1, int height1, int frames);

// A numbered clip whose frame g shows number g - shift (number 0 where that
// is negative): an encoding shifted by shift frames against the numbered
// clip, as trimming (shift < 0) or padding (shift > 0) makes one. With
// dropped >= 0, numbers dropped to dropped + droppedCount - 1 are left out,
// as a damaged file loses frames.
std::string MakeShiftedClip(const ClipFormat& format, int width, int height, int frames, int shift, int dropped = -1, int droppedCount = 1);

// A lossless 352 x 288 clip of black frames with one pixel (200, 120) in the
// given colour (0xRRGGBB).
std::string MakeOnePixelClip(const std::string& fileName, std::uint32_t colour, int frames = 30);

// A fresh copy of a clip under another name (the window refuses one file in
// both slots); suffix goes before the extension.
std::string CopyClip(const std::string& path, const std::string& suffix);

// A copy of the clip at path, named fileName in the clip folder, with bytes
// random bytes (from seed) written at random places in its last three
// quarters (in an MP4, within its media data), as a damaged copy holds them.
std::string MakeDamagedClip(const std::string& path, const std::string& fileName, unsigned seed, int bytes);

// Paints frame n of the numbered pattern.
void PaintNumberedFrame(int n, int width, int height, std::uint32_t* pixels);

// Reads the number a numbered frame shows, from pixels in the layout above
// with the given stride in bytes.
int ReadFrameNumber(const std::uint8_t* bits, std::ptrdiff_t stride);

// The folder clips are made in.
std::string ClipFolder();

// Runs a program with arguments (no shell) and returns its exit code.
int RunProgram(const std::vector<std::string>& argv);

// Runs a program and returns what it wrote to its standard output.
std::string ProgramOutput(const std::vector<std::string>& argv);

struct ProgramRun {
    int exitCode;
    std::string out, err;
};

// Runs a program (no shell) and collects its exit code and both outputs.
ProgramRun RunCollecting(const std::vector<std::string>& argv);

// The number of frames the ffmpeg tools count when decoding the clip's video.
int FfprobeFrameCount(const std::string& path);

// A 64-bit hash of a picture's pixels (width * 4 bytes of each row).
std::uint64_t PictureHash(const std::uint8_t* bits, std::ptrdiff_t stride, int width, int height);

} // namespace kalvimo::test
