// A video file as a numbered sequence of RGB pictures, over FFmpeg's
// libavformat, libavcodec and libswscale. No toolkit, no widgets.
//
// Frame n is exactly the n-th picture (from 0) that decoding the file from its
// start outputs, whatever the order of the requests. Container timestamps
// alone do not guarantee that everywhere (seeks in program streams and in
// AVI land off target), so opening such a file decodes it once, in parts on
// all cores joined where their pictures agree (parallel_index.h), recording
// each frame's timestamp, key flag and a hash of its decoded picture;
// a random request then seeks to a key frame at or before the target,
// recognises where it landed by those hashes, decodes on to the target and
// checks the target's hash, stepping further back, and finally decoding from
// the start, when it cannot tell. In MP4/QuickTime and Matroska/WebM files,
// whose packets carry every frame's presentation timestamp, a decode that
// gives exactly the pictures the packets promise lets every picture a
// request decodes be recognised by its timestamp, and pictures shown before
// the key frame sought to (which may lack their references) are never
// taken. A file whose indexing decode meets damage (in any container) is
// numbered by one decode from the start with one thread, as the frame
// stream reads it, and its frames are made only by such a decode. The index is kept in the
// user's cache folder (index_cache.h), so a file opens at once the next time;
// a stored index that a frame proves wrong is dropped and the file indexed
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kalvimo::media {

// A failure to open or decode a file, with a message a user can act on.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded picture as 32-bit pixels 0xAARRGGBB in native byte order (bytes
// B, G, R, A on little-endian machines: Qt's RGB32, the measuring core's
// layout), alpha 255. stride is in bytes.
struct Picture {
    const std::uint8_t* bits = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// A decoded picture's Y, U and V samples as three planes, whatever layout
// the file stores them in: 8-bit samples in bytes, deeper ones in native
// 16-bit words; stride in bytes. valid is false for pictures that are not
// YUV (gray, RGB).
struct SamplePlane {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0, height = 0;
    int depth = 8; // bits
};
struct YuvPlanes {
    bool valid = false;
    SamplePlane plane[3];
};

// What a clip states about its colours, nothing guessed: the matrix and
// range its samples are in, as FFmpeg's AVColorSpace and AVColorRange values
// (unspecified when not stated). RGB pictures have neither.
struct StatedColours {
    int matrix = 2; // AVCOL_SPC_UNSPECIFIED
    int range = 0;  // AVCOL_RANGE_UNSPECIFIED
    bool rgb = false;
};

// The stated parts in words ("BT.709, limited range", "RGB", "nothing
// stated").
std::string DescribeColours(const StatedColours& colours);

// True when both state a matrix and the matrices differ, or both state a
// range and the ranges differ: the same samples then mean other colours.
bool ColoursConflict(const StatedColours& a, const StatedColours& b);

// Called from the opening pass with the share done (0..1); returning false
// cancels the open, which then throws OpenCancelled. May be called from
// whichever thread runs Open.
using OpenProgress = std::function<bool(double fraction)>;

class OpenCancelled : public MediaError {
public:
    OpenCancelled() : MediaError("Opening was cancelled") {}
};

// Counters for tests and benchmarks.
struct SourceStatistics {
    std::int64_t framesDecoded = 0; // pictures the decoder output after opening
    std::int64_t seeks = 0;         // container seeks
    std::int64_t restarts = 0;      // decodes started over from the beginning
    bool indexFromCache = false;    // the index was the one stored at an earlier open
    int indexParts = 0;             // parts of the file the indexing decode ran in at once (0: none ran)
};

class FrameSource {
public:
    // Opens path and indexes it; throws MediaError (OpenCancelled when
    // progress asked to stop). path is in the file system's encoding (UTF-8).
    static std::unique_ptr<FrameSource> Open(const std::string& path, const OpenProgress& progress = {});
    ~FrameSource();

    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // The number of frames a decode from the start outputs; at least 1.
    int FrameCount() const;
    // Size of the first frame, in pixels.
    int Width() const;
    int Height() const;
    // Nominal frames per second, for playback; a sane default when the file
    // does not say.
    double FrameRate() const;

    // Frame n, 0 <= n < FrameCount(), converted to RGB. The picture stays
    // valid until the next call or the source's end. Throws MediaError when
    // n is out of range or the frame cannot be decoded. Not to be called
    // from two threads at once; the source reads ahead on a thread of its own.
    Picture Frame(int n);

    SourceStatistics Statistics() const;

    // What the user should be told, once, about how the frames are served:
    // an index stored at an earlier opening that proved not to match the
    // file and was made again, a cache folder that cannot be used. Empty
    // when there is nothing new; reading it clears it.
    std::string TakeNotice();

private:
    struct Impl;
    explicit FrameSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kalvimo::media
