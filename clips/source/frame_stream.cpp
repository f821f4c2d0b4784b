#include "frame_stream.h"

#include "decoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kalvimo::media {
namespace {

// One decoding thread per stream: a comparison decodes two clips or more at
// once, which keeps the cores busy, and each frame thread would hold
// pictures of its own.
constexpr int StreamDecoderThreads = 1;

// Converted pictures queued ahead of the caller take at most about this
// many bytes. Pictures too large for two of them to fit are converted by the
// caller instead, so that a stream holds one RGB picture at a time.
constexpr std::size_t QueueBytes = 40u << 20;

struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A selected frame on its way to the caller: converted by the worker, or
// decoded only, for the caller to convert.
struct Item {
    std::int64_t index;
    RgbBuffer converted;
    std::unique_ptr<AVFrame, FrameFreer> decoded;
};

} // namespace

struct FrameStream::Impl {
    ~Impl();
    void Run(AVFrame* frame);
    bool Selected(std::int64_t n) const
    {
        return selection.wanted ? selection.wanted(n) : n >= selection.first && (n - selection.first) % selection.step == 0;
    }

    std::string path;
    FrameSelection selection; // first made non-negative
    std::unique_ptr<Decoder> decoder;
    RgbConverter converter;       // the worker's
    RgbConverter callerConverter; // the caller's, for large pictures
    bool convertAhead = true;
    int width = 0, height = 0;
    StatedColours colours;
    double frameRate = 0;
    std::atomic<std::int64_t> decoded{0};

    // Selected frames go through a short queue from the worker to the caller.
    std::size_t depth = 8;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> ready;       // (guarded by mutex)
    std::vector<RgbBuffer> spare; // (guarded)
    bool ended = false;           // (guarded)
    std::int64_t count = -1;      // (guarded)
    std::exception_ptr error;     // (guarded)
    Decoder::Damage damage;       // the decoder's, copied as it goes (guarded)
    bool quit = false;            // (guarded)
    std::atomic<bool> counting{false}; // only counting frames now
    RgbBuffer current; // the caller's
};

FrameStream::Impl::~Impl()
{
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

void FrameStream::Impl::Run(AVFrame* frame)
{
    std::int64_t index = 0;
    try {
        for (; frame; frame = decoder->Next(), ++index) {
            ++decoded;
            if (counting || !Selected(index))
                continue;
            Item item{index, {}, nullptr};
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready.size() < depth || quit; });
                if (quit)
                    break;
                if (convertAhead && !spare.empty()) {
                    item.converted = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (convertAhead) {
                converter.Convert(*frame, static_cast<int>(index), path, item.converted);
            } else {
                item.decoded.reset(av_frame_clone(frame));
                if (!item.decoded)
                    throw MediaError("Out of memory for frame " + std::to_string(index) + " of '" + FileName(path) + "'.");
            }
            std::unique_lock lock(mutex);
            ready.push_back(std::move(item));
            damage = decoder->damage();
            changed.notify_all();
            // Large pictures: the next is decoded only once the caller has
            // taken this one, so that the decoder needs no picture more.
            if (!convertAhead)
                changed.wait(lock, [&] { return ready.empty() || quit || counting; });
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    ended = true;
    damage = decoder->damage();
    if (!error && !quit)
        count = index;
    changed.notify_all();
}

FrameStream::FrameStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameStream::~FrameStream() = default;

std::unique_ptr<FrameStream> FrameStream::Open(const std::string& path, FrameSelection selection)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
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
    const std::size_t pictures = QueueBytes / (std::size_t{4} * static_cast<std::size_t>(first->width) * static_cast<std::size_t>(first->height));
    impl->convertAhead = pictures >= 2;
    impl->depth = std::clamp<std::size_t>(pictures, 1, 8);
    impl->colours = StatedColoursOf(*first);
    const AVRational rate = av_guess_frame_rate(impl->decoder->format(), impl->decoder->stream(), nullptr);
    if (rate.num > 0 && rate.den > 0)
        impl->frameRate = av_q2d(rate);
    Impl* running = impl.get();
    impl->worker = std::thread([running, first] { running->Run(first); });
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
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.ready.empty() || s.ended; });
        while (!s.ready.empty() && s.ready.front().index < n) {
            if (s.ready.front().converted.bits)
                s.spare.push_back(std::move(s.ready.front().converted));
            s.ready.pop_front();
            s.changed.notify_all();
        }
        if (!s.ready.empty()) {
            if (s.ready.front().index != n)
                return std::nullopt; // not a frame of the selection
            Item item = std::move(s.ready.front());
            s.ready.pop_front();
            s.changed.notify_all();
            if (item.decoded) {
                // Large pictures: converted here, into the one RGB picture.
                lock.unlock();
                s.current.index = -1;
                s.callerConverter.Convert(*item.decoded, static_cast<int>(n), s.path, s.current);
                return s.current.picture;
            }
            if (s.current.bits)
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

std::int64_t FrameStream::ReadToEnd()
{
    Impl& s = *m_impl;
    s.counting = true;
    std::unique_lock lock(s.mutex);
    s.ready.clear();
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.ended; });
    return s.count;
}

StatedColours FrameStream::Colours() const
{
    return m_impl->colours;
}

double FrameStream::FrameRate() const
{
    return m_impl->frameRate;
}

StreamDamage FrameStream::Damage() const
{
    std::lock_guard lock(m_impl->mutex);
    const Decoder::Damage& d = m_impl->damage;
    return StreamDamage{d.packets, d.pictures, d.readError ? ErrorText(d.readError) : std::string()};
}

std::int64_t FrameStream::FrameCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->count;
}

std::int64_t FrameStream::FramesDecoded() const
{
    return m_impl->decoded.load();
}

} // namespace kalvimo::media
