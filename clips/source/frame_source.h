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
#include <string>

#include "media_types.h"

namespace kalvimo::media {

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
    FrameView Frame(int n);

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
