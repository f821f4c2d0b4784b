// A video file read once from its start, for work that visits frames in
// increasing order (the batch comparison tool). No opening pass and no seek:
// frame n is simply the n-th picture the decode outputs, the same picture
// FrameSource gives for n. A thread of the stream's own decodes ahead the
// frames that will be asked for, and converts some ahead when the caller
// falls behind; the caller converts the others.
#pragma once

#include "media_types.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvimo::media {

// The frames that will be asked for: first, first + step, first + 2 step, ...
// (step >= 1). A negative first stands for the same arithmetic sequence; its
// negative members simply do not exist. When wanted is set, it decides
// instead (called on the stream's own thread, for every frame in order).
struct FrameSelection {
    FrameSelection() = default;
    FrameSelection(std::int64_t first, std::int64_t step) : first(first), step(step) {}
    explicit FrameSelection(std::function<bool(std::int64_t frame)> wanted) : wanted(std::move(wanted)) {}

    std::int64_t first = 0;
    std::int64_t step = 1;
    std::function<bool(std::int64_t frame)> wanted;
};

// What went wrong while a stream was read: packets its decoder refused,
// pictures it marked damaged, and why reading stopped before the end of the
// file (empty if it did not).
struct StreamDamage {
    std::int64_t packets = 0;
    std::int64_t pictures = 0;
    std::int64_t errors = 0; // reported only in the decoder's log
    std::string readError;
};

// What the decoder tells of a frame beside its picture.
struct CodedFrame {
    // The picture's type as FFmpeg letters it: 'I', 'P', 'B', 'S' (MPEG-4
    // sprite), 'i', 'p', 'b' (switching), '?' where the decoder does not say.
    char type = '?';
    // The size of the packet it was decoded from, in bytes; -1 where unknown.
    std::int64_t packetBytes = -1;
};

// A file's frames as its packets tell them, found by demuxing alone: where a
// read of a stretch of frames can begin without decoding from the start.
// Usable only where every packet of the stream carries a presentation
// timestamp of its own (one picture a packet), so that frame n is the one
// with the n-th smallest timestamp.
struct StartPoints {
    bool usable = false;
    std::vector<std::int64_t> timestamps; // every frame's, in presentation order
    struct Key {
        std::int64_t pos;   // its byte position, or -1
        std::int64_t pts;   // what Decoder::Seek takes (a seek lands on the last key at or before it)
        std::int64_t after; // the smallest frame whose picture and all later ones follow this packet in decoding order
    };
    std::vector<Key> keys; // in decoding order

    // The last key from which a decode reaches frame first and every frame
    // after it with their references (nothing: decode from the start).
    const Key* KeyFor(std::int64_t first) const;
};

// Throws MediaError when the file cannot be opened.
StartPoints FindStartPoints(const std::string& path);

// The picture size a file states, read from its headers alone (0 x 0 when
// it states none): what a read of it will hold in memory, roughly, before
// anything is decoded or demuxed. Throws MediaError when the file cannot
// be opened.
struct PictureSize {
    int width = 0, height = 0;
};
PictureSize StatedPictureSize(const std::string& path);

// Where a stream reads from when it reads a stretch of a file: frames first
// to last, decoded from points.KeyFor(first). Each picture decoded must carry
// the timestamp of its frame and none may be damaged, else the stream ends
// with NumberingLost: the stretch cannot vouch for its frames then, and only
// a decode from the start can say what the file holds.
struct StreamStretch {
    std::shared_ptr<const StartPoints> points;
    std::int64_t first = 0;
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    // Opened without probing the streams (Decoder's probe): for a stretch
    // whose Description and FrameRate no one reads.
    bool quick = false;
    // The first frame of the stretch read after this one, if any: the stream
    // fingerprints HandOverFrames pictures from there on, decoding past last
    // for them if need be, for HandOver.
    std::optional<std::int64_t> handOver;
};

// Pictures fingerprinted where one stretch hands over to the next: damage
// that a decoder does not report can leave a decode from the file's start
// and one from a later key frame with different pictures after it, and
// these are where that shows first.
inline constexpr int HandOverFrames = 16;

// A stretch's fingerprints of the pictures where it meets its neighbours.
struct StretchEnds {
    // Of frames first, first + 1, ... as this stretch decoded them, up to
    // HandOverFrames; and of handOver, handOver + 1, ... as a decode going
    // on from this stretch makes them. Fewer where the clip ends.
    std::vector<std::uint64_t> opening, handingOver;
};

// True when the pictures where `before` hands over are those `after`
// opens with, as far as both reach.
bool HandsOverTo(const StretchEnds& before, const StretchEnds& after);

class NumberingLost : public MediaError {
public:
    using MediaError::MediaError;
};

// How a stream is read.
struct StreamReading {
    // Each selected frame's decoded samples are kept beside its RGB picture,
    // for Planes.
    bool keepPlanes = false;
    // Only the frames it names can be asked for (Width, Height and Colours
    // are those of its first frame), and the stream ends after its last
    // without a FrameCount; nullptr: the whole file.
    const StreamStretch* stretch = nullptr;
    // A picture too large for the stream's thread to convert ahead is never
    // held whole in RGB: Frame gives it without bits, and Rows converts the
    // bands of it that are asked for.
    bool rowsOnDemand = false;
    // The stream decodes ahead of its caller on a thread of its own; without,
    // each frame is decoded on the caller's thread when it is asked for. The
    // frames are the same either way.
    bool readAhead = true;
};

class FrameStream {
public:
    // Opens path and decodes its first frame (for the size); throws
    // MediaError when the file cannot be opened or holds no frame.
    static std::unique_ptr<FrameStream> Open(const std::string& path, FrameSelection selection, const StreamReading& reading = {});
    ~FrameStream();

    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Frame n, a member of the selection, asked for in increasing order (the
    // frame of the last call may be asked for again); the picture stays
    // valid until the next call. Nothing when the file has no
    // frame n. Throws MediaError when decoding or conversion fails.
    std::optional<FrameView> Frame(std::int64_t n);
    // Rows top to bottom - 1 of the frame Frame returned last, as a picture
    // of bottom - top rows (its first row is row top), valid until the next
    // call of Rows or Frame: a view into the picture Frame gave, or, for one
    // it gave without bits, those rows converted now. Throws MediaError when
    // memory runs out.
    FrameView Rows(int top, int bottom);
    // The Y, U and V samples of the frame Frame returned last, valid as long
    // as its picture; nothing without keepPlanes or for pictures that are
    // not YUV.
    std::optional<YuvView> Planes();
    // The type and packet size of the frame Frame returned last.
    CodedFrame Coded() const;
    // A fingerprint of the frame Frame returned last as decoded: of its
    // samples and of what its conversion to RGB reads of its colours, so
    // that two decodes that give one fingerprint give one RGB picture. The
    // same for a frame however the stream was read (from the start or in a
    // stretch), as long as the decodes agree.
    std::uint64_t Fingerprint() const;

    // Size of the first frame, in pixels.
    int Width() const;
    int Height() const;
    // What the first frame states about its colours.
    StatedColours Colours() const;
    // The depth of the first frame's Y samples as Planes gives them, in
    // bits; 0 when its pictures are not YUV.
    int Depth() const;
    // The codec and the container, in words: "h264 in QuickTime / MOV".
    std::string Description() const;
    // Nominal frames per second; 0 when the file does not say.
    double FrameRate() const;
    // What went wrong in decoding up to the frame taken last (up to the end
    // once Frame found it or ReadToEnd ran), the same however far the
    // stream's thread has read ahead.
    StreamDamage Damage() const;

    // The number of frames in the file once its end has been reached; -1
    // before.
    std::int64_t FrameCount() const;
    // Decodes the rest of the file without converting anything, for its
    // frame count, which it returns (-1 when decoding failed). No frame can
    // be asked for afterwards.
    std::int64_t ReadToEnd();
    // Pictures decoded so far.
    std::int64_t FramesDecoded() const;
    // For a stretch: its ends' fingerprints, once the stream's thread has
    // decoded them (waits for it); throws what ended its decoding early
    // (NumberingLost where it met damage). No frame can be asked for
    // afterwards.
    StretchEnds Ends();

private:
    struct Impl;
    explicit FrameStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kalvimo::media
