#include "frame_stream.h"

#include "decoder.h"
#include "read_ahead.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <stdexcept>
#include <vector>

namespace kalvimo::media {
namespace {

// One decoding thread per stream: a comparison decodes two clips or more at
// once, which keeps the cores busy, and each frame thread would hold
// pictures of its own.
constexpr int StreamDecoderThreads = 1;

// Pictures queued ahead of the caller take at most about this many bytes,
// counted as RGB pictures, whatever size each frame has (a stream may change
// its frame size partway). A picture too large for two of them to fit is
// converted by the caller instead, so that a stream then holds one RGB
// picture at a time.
constexpr std::size_t QueueBytes = 40u << 20;
// Pictures queued ahead at most, however small.
constexpr std::size_t QueueDepth = 8;

std::size_t RgbBytes(const AVFrame& frame)
{
    return std::size_t{4} * static_cast<std::size_t>(std::max(frame.width, 0)) * static_cast<std::size_t>(std::max(frame.height, 0));
}

// A selected frame on its way to the caller: converted by the worker, or
// decoded only, for the caller to convert.
struct Item {
    std::int64_t index;
    RgbBuffer converted;
    std::unique_ptr<AVFrame, FrameFreer> decoded;
    std::size_t bytes = 0; // what it counts for in the queue
};

} // namespace

struct FrameStream::Impl {
    // Decodes up to the next selected frame and queues it, or ends the
    // stream; called and returning with the lock held.
    void Step(ReadAheadWorker::Guard& lock);
    void End(ReadAheadWorker::Guard& lock, std::exception_ptr failure);
    bool Selected(std::int64_t n) const
    {
        return selection.wanted ? selection.wanted(n) : n >= selection.first && (n - selection.first) % selection.step == 0;
    }

    std::string path;
    FrameSelection selection; // first made non-negative
    std::unique_ptr<Decoder> decoder;
    AVFrame* pending = nullptr; // decoded, not yet looked at (the first frame)
    std::int64_t index = 0;     // of the next frame the decoder outputs
    RgbConverter converter;       // the worker's
    RgbConverter callerConverter; // the caller's, for large pictures
    int width = 0, height = 0;
    StatedColours colours;
    double frameRate = 0;
    std::string description;
    std::atomic<std::int64_t> decoded{0};

    // Selected frames go through a short queue from the worker to the caller.
    bool Room() const { return ready.empty() || (ready.size() < QueueDepth && queuedBytes < QueueBytes); }
    void Dequeue();
    std::deque<Item> ready;       // (guarded by the worker's lock)
    std::size_t queuedBytes = 0;  // of the items in ready (guarded)
    std::vector<RgbBuffer> spare; // at most two (guarded)
    bool ended = false;           // (guarded)
    std::int64_t count = -1;      // (guarded)
    std::exception_ptr error;     // (guarded)
    Decoder::Damage damage;       // the decoder's, copied as it goes (guarded)
    bool counting = false;        // only counting frames now (guarded)
    bool keepPlanes = false;
    RgbBuffer current; // the caller's
    std::unique_ptr<AVFrame, FrameFreer> currentDecoded; // its samples, with keepPlanes
    PlaneScratch planeScratch;
    // Last, so that it stops before anything it uses goes.
    ReadAheadWorker worker;
};

void FrameStream::Impl::Step(ReadAheadWorker::Guard& lock)
{
    const bool countOnly = counting;
    RgbBuffer buffer;
    if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
    }
    lock.unlock();
    try {
        for (;;) {
            AVFrame* frame = pending ? pending : decoder->Next();
            pending = nullptr;
            if (!frame || worker.Stopping()) {
                lock.lock();
                End(lock, nullptr);
                return;
            }
            ++decoded;
            const std::int64_t n = index++;
            if (countOnly || !Selected(n))
                continue;
            Item item{n, std::move(buffer), nullptr, RgbBytes(*frame)};
            if (item.bytes <= QueueBytes / 2) {
                converter.Convert(*frame, static_cast<int>(n), path, item.converted);
                if (keepPlanes)
                    item.decoded.reset(av_frame_clone(frame));
            } else {
                // Large pictures wait decoded only, and the next is decoded
                // once the caller has taken this one: the decoder then needs
                // no picture more.
                item.converted = RgbBuffer{};
                item.decoded.reset(av_frame_clone(frame));
                if (!item.decoded)
                    throw MediaError("Out of memory for frame " + std::to_string(n) + " of '" + FileName(path) + "'.");
            }
            lock.lock();
            queuedBytes += item.bytes;
            ready.push_back(std::move(item));
            damage = decoder->damage();
            worker.Notify();
            return;
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        End(lock, std::current_exception());
    }
}

void FrameStream::Impl::Dequeue()
{
    Item& front = ready.front();
    queuedBytes -= front.bytes;
    if (front.converted.bits && spare.size() < 2)
        spare.push_back(std::move(front.converted));
    ready.pop_front();
    worker.Notify();
}

void FrameStream::Impl::End(ReadAheadWorker::Guard&, std::exception_ptr failure)
{
    ended = true;
    error = failure;
    damage = decoder->damage();
    if (!error && !worker.Stopping())
        count = index;
    worker.Notify();
}

FrameStream::FrameStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameStream::~FrameStream() = default;

std::unique_ptr<FrameStream> FrameStream::Open(const std::string& path, FrameSelection selection, bool keepPlanes)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->keepPlanes = keepPlanes;
    if (selection.step < 1)
        selection.step = 1;
    if (selection.first < 0)
        selection.first += (-selection.first + selection.step - 1) / selection.step * selection.step;
    impl->selection = selection;
    impl->decoder = std::make_unique<Decoder>(path, StreamDecoderThreads);
    AVFrame* first = impl->decoder->Next();
    if (!first)
        throw MediaError("The file '" + FileName(path) + "' holds no video frame that can be decoded.");
    impl->width = first->width;
    impl->height = first->height;
    impl->colours = StatedColoursOf(*first);
    impl->pending = first;
    const AVInputFormat* container = impl->decoder->format()->iformat;
    impl->description = std::string(avcodec_get_name(impl->decoder->stream()->codecpar->codec_id)) + " in "
                        + (container->long_name ? container->long_name : container->name);
    impl->frameRate = impl->decoder->FrameRate();
    Impl* s = impl.get();
    s->worker.Start([s] { return !s->ended && (s->counting || s->Room()); }, [s](ReadAheadWorker::Guard& lock) { s->Step(lock); });
    return std::unique_ptr<FrameStream>(new FrameStream(std::move(impl)));
}

std::optional<Picture> FrameStream::Frame(std::int64_t n)
{
    Impl& s = *m_impl;
    if (n < 0)
        return std::nullopt;
    if (n == s.current.index)
        return s.current.picture;
    if (n < s.current.index)
        throw std::logic_error("frame " + std::to_string(n) + " of '" + FileName(s.path) + "' asked for after frame "
                               + std::to_string(s.current.index));
    auto lock = s.worker.Lock();
    for (;;) {
        s.worker.Wait(lock, [&] { return !s.ready.empty() || s.ended; });
        while (!s.ready.empty() && s.ready.front().index < n)
            s.Dequeue();
        if (!s.ready.empty()) {
            if (s.ready.front().index != n)
                return std::nullopt; // not a frame of the selection
            Item item = std::move(s.ready.front());
            s.Dequeue();
            s.currentDecoded = std::move(item.decoded);
            if (!item.converted.bits) {
                // Large pictures: converted here, into the one RGB picture.
                lock.unlock();
                s.current.index = -1;
                s.callerConverter.Convert(*s.currentDecoded, static_cast<int>(n), s.path, s.current);
                if (!s.keepPlanes)
                    s.currentDecoded.reset();
                return s.current.picture;
            }
            if (s.current.bits && s.spare.size() < 2)
                s.spare.push_back(std::move(s.current));
            s.current = std::move(item.converted);
            return s.current.picture;
        }
        if (s.ended) {
            if (s.error)
                std::rethrow_exception(s.error);
            return std::nullopt;
        }
    }
}

int FrameStream::Width() const
{
    return m_impl->width;
}

int FrameStream::Height() const
{
    return m_impl->height;
}

YuvPlanes FrameStream::Planes()
{
    Impl& s = *m_impl;
    return s.currentDecoded ? PlanesOf(*s.currentDecoded, s.planeScratch) : YuvPlanes{};
}

std::int64_t FrameStream::ReadToEnd()
{
    Impl& s = *m_impl;
    auto lock = s.worker.Lock();
    s.counting = true;
    s.ready.clear();
    s.queuedBytes = 0;
    s.worker.Notify();
    s.worker.Wait(lock, [&] { return s.ended; });
    return s.count;
}

StatedColours FrameStream::Colours() const
{
    return m_impl->colours;
}

std::string FrameStream::Description() const
{
    return m_impl->description;
}

double FrameStream::FrameRate() const
{
    return m_impl->frameRate;
}

StreamDamage FrameStream::Damage() const
{
    auto lock = m_impl->worker.Lock();
    const Decoder::Damage& d = m_impl->damage;
    return StreamDamage{d.packets, d.pictures, d.readError ? ErrorText(d.readError) : std::string()};
}

std::int64_t FrameStream::FrameCount() const
{
    auto lock = m_impl->worker.Lock();
    return m_impl->count;
}

std::int64_t FrameStream::FramesDecoded() const
{
    return m_impl->decoded.load();
}

} // namespace kalvimo::media
