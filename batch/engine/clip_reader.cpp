/*
 * Reads one clip forwards, giving the compared frames and keeping thumbnails of the frames in the
 * windows on the way. Before Frame asks the stream for n, it has ReadThumbnails fetch the window
 * frames below n, so one pass serves both uses. m_next holds how far that pass has come.
 */
#include "clip_reader.h"

#include <algorithm>

namespace kalvimo::batch {

std::optional<std::int64_t> FrameWindows::NextAtOrAfter(std::int64_t frame) const
{
    // With first 0, step 100, lowest -2 and highest 2, frame 103 gives behind 101 and i = 200 /
    // 100 = 2, so 198; frame 102 gives i = 1 and is itself the answer, being the last of window 1.
    frame = std::max<std::int64_t>(frame, 0);
    // The first window that does not end before frame.
    const std::int64_t behind = frame - highest - first;
    const std::int64_t i = behind <= 0 ? 0 : (behind + step - 1) / step;
    if (i >= count)
        return std::nullopt;
    return std::max(frame, first + step * i + lowest);
}

ClipReader::ClipReader(const std::string& file, std::function<bool(std::int64_t)> compared, std::optional<FrameWindows> thumbnails,
                       const ClipReading& reading)
    : m_windows(thumbnails), m_next(std::max<std::int64_t>(reading.thumbnailsFrom, 0))
{
    // The selection holds its own copies of compared and thumbnails, as it is called on the
    // stream's thread.
    m_stream = media::FrameStream::Open(file, media::FrameSelection([compared = std::move(compared), thumbnails](std::int64_t n) {
                                            return (compared && compared(n)) || (thumbnails && thumbnails->Contains(n));
                                        }),
                                        media::StreamReading{.keepPlanes = reading.planes,
                                                             .stretch = reading.stretch,
                                                             .rowsOnDemand = reading.rowsOnDemand,
                                                             .readAhead = reading.readAhead});
}

PictureRows ClipReader::Rows(const FrameView& picture)
{
    return PictureRows{picture.width, picture.height, [stream = m_stream.get()](int top, int bottom) {
                           const FrameView band = stream->Rows(top, bottom);
                           return FrameView{band.bits, band.stride, band.width, band.height};
                       }};
}

void ClipReader::Keep(std::int64_t frame, const FrameView& picture)
{
    if (m_windows && m_windows->Contains(frame) && !m_thumbnails.count(frame))
        m_thumbnails.emplace(frame, MakeThumbnail(Rows(picture)));
}

std::optional<FrameView> ClipReader::Frame(std::int64_t n)
{
    // The window frames below n have to come first, because the pass does not go back for them.
    ReadThumbnails(n - 1);
    if (m_ended)
        return std::nullopt;
    const auto picture = m_stream->Frame(n);
    m_asked = std::max(m_asked, n);
    if (picture)
        Keep(n, *picture);
    m_next = std::max(m_next, n + 1);
    return picture;
}

void ClipReader::ReadThumbnails(std::int64_t last)
{
    if (!m_windows)
        return;
    while (!m_ended) {
        const auto frame = m_windows->NextAtOrAfter(m_next);
        if (!frame || *frame > last)
            return;
        const auto picture = m_stream->Frame(*frame);
        m_asked = std::max(m_asked, *frame);
        if (!picture) {
            // Past the clip's end: there is nothing more to read.
            m_ended = m_stream->FrameCount() >= 0 && *frame >= m_stream->FrameCount();
            // A frame without a picture inside the clip, or while the length is unknown, is passed
            // over; moving m_next on keeps the loop from asking for it again.
            m_next = *frame + 1;
            continue;
        }
        Keep(*frame, *picture);
        m_next = *frame + 1;
    }
}

void ClipReader::ReadToEnd()
{
    m_stream->ReadToEnd();
    m_readToEnd = true;
}

std::int64_t ClipReader::KnownLength() const
{
    const std::int64_t length = m_stream->FrameCount();
    // In a clip of 100 frames, having asked for frame 99 still gives -1; asking for 100 gives 100.
    return length >= 0 && (m_readToEnd || m_asked >= length) ? length : -1;
}

const Thumbnail* ClipReader::ThumbnailOf(std::int64_t frame) const
{
    const auto it = m_thumbnails.find(frame);
    return it == m_thumbnails.end() ? nullptr : &it->second;
}

ThumbnailLookup ClipReader::Lookup() const
{
    // Holds this, so the lookup must not outlive the reader.
    return [this](std::int64_t frame) { return ThumbnailOf(frame); };
}

std::vector<std::int64_t> ClipReader::ThumbnailFrames() const
{
    std::vector<std::int64_t> frames;
    frames.reserve(m_thumbnails.size());
    for (const auto& entry : m_thumbnails)
        frames.push_back(entry.first);
    std::sort(frames.begin(), frames.end());
    return frames;
}

} // namespace kalvimo::batch
