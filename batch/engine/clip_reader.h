// One clip read once from its start by the batch tool: the frames it
// compares, and on the way a thumbnail of every frame the offset search
// looks at.
#pragma once

#include "frame_stream.h"
#include "offset_finder.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvimo::batch {

// Frames in windows around a sampled sequence: window i is
// [first + step * i + lowest, first + step * i + highest], for i < count.
struct FrameWindows {
    std::int64_t first = 0, step = 1;
    std::int64_t count = std::numeric_limits<std::int64_t>::max();
    std::int64_t lowest = 0, highest = 0;

    // The first frame of any window at or after frame; nothing when none is.
    std::optional<std::int64_t> NextAtOrAfter(std::int64_t frame) const;
    bool Contains(std::int64_t frame) const { return NextAtOrAfter(frame) == frame; }
};

// How a clip is read.
struct ClipReading {
    bool planes = false;                           // Planes gives the compared frames' decoded samples
    const media::StreamStretch* stretch = nullptr; // only its frames are read (Frame, ReadThumbnails); nullptr: the whole clip
    std::int64_t thumbnailsFrom = 0;               // thumbnails are kept from this frame on
    // A large picture is not converted whole: Frame gives it without bits,
    // and Rows its bands (media::FrameStream::Open).
    bool rowsOnDemand = true;
    // The clip is decoded ahead of the comparison on a thread of its own
    // (media::StreamReading::readAhead).
    bool readAhead = true;
};

class ClipReader {
public:
    // Opens file (throws media::MediaError); compared says which frames
    // Frame will be asked for (called on the stream's thread); thumbnails,
    // when given, which frames get a thumbnail.
    ClipReader(const std::string& file, std::function<bool(std::int64_t)> compared, std::optional<FrameWindows> thumbnails,
               const ClipReading& reading = {});

    // Frame n of the comparison, n never smaller than the last call's; the
    // picture stays valid until the next call. Nothing past the clip's end.
    std::optional<FrameView> Frame(std::int64_t n);
    // The decoded samples of the frame Frame returned last.
    std::optional<YuvView> Planes() { return m_stream->Planes(); }
    // The fingerprint of the frame Frame returned last
    // (media::FrameStream::Fingerprint).
    std::uint64_t Fingerprint() const { return m_stream->Fingerprint(); }
    // picture, the one Frame returned last, band by band; valid as long as
    // picture.
    PictureRows Rows(const FrameView& picture);

    // Reads the thumbnails still missing, of frames up to last at most.
    void ReadThumbnails(std::int64_t last = std::numeric_limits<std::int64_t>::max());

    const Thumbnail* ThumbnailOf(std::int64_t frame) const;
    ThumbnailLookup Lookup() const;
    // The frames that have a thumbnail, in increasing order.
    std::vector<std::int64_t> ThumbnailFrames() const;
    // The frame read last (-1 before the first).
    std::int64_t LastRead() const { return m_next - 1; }
    // The largest frame asked of the stream (-1 before the first), and
    // whether reading thumbnails met the clip's end.
    std::int64_t LastAsked() const { return m_asked; }
    bool Ended() const { return m_ended; }
    // The thumbnails kept, by frame.
    const std::unordered_map<std::int64_t, Thumbnail>& Thumbnails() const { return m_thumbnails; }
    // The clip's length once a request reached its end (ReadToEnd included),
    // else -1; what the stream's thread found reading ahead on its own, more
    // or less far from run to run, does not count.
    std::int64_t KnownLength() const;
    // Reads the clip to its end, so that its length is known.
    void ReadToEnd();

    media::FrameStream& Stream() { return *m_stream; }
    const media::FrameStream& Stream() const { return *m_stream; }

private:
    void Keep(std::int64_t frame, const FrameView& picture);

    std::unique_ptr<media::FrameStream> m_stream;
    std::optional<FrameWindows> m_windows;
    std::unordered_map<std::int64_t, Thumbnail> m_thumbnails;
    std::int64_t m_next = 0;   // frames below it have been passed
    std::int64_t m_asked = -1; // the last frame asked of the stream
    bool m_readToEnd = false;
    bool m_ended = false;
};

} // namespace kalvimo::batch
