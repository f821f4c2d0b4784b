#include "frame_stream.h"

#include "decoder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvimo::media {
namespace {

// The stream is read once from its start, so the decoder may use frame
// threads: they take up processor time the other threads leave idle.
constexpr int StreamDecoderThreads = 2;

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
    RgbConverter converter;
    int width = 0, height = 0;
    StatedColours colours;
    std::atomic<std::int64_t> decoded{0};

    // Converted frames go through a short queue from the worker to the caller.
    static constexpr std::size_t Depth = 8;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<RgbBuffer> ready;  // (guarded by mutex)
    std::vector<RgbBuffer> spare; // (guarded)
    bool ended = false;           // (guarded)
    std::int64_t count = -1;      // (guarded)
    std::exception_ptr error;     // (guarded)
    std::atomic<bool> quit{false};
    RgbBuffer current; // the caller's
};

FrameStream::Impl::~Impl()
{
    quit = true;
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

void FrameStream::Impl::Run(AVFrame* frame)
{
    std::int64_t index = 0;
    try {
        for (; frame && !quit; frame = decoder->Next(), ++index) {
            ++decoded;
            if (!Selected(index))
                continue;
            RgbBuffer buffer;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready.size() < Depth || quit; });
                if (quit)
                    return;
                if (!spare.empty()) {
                    buffer = std::move(spare.back());
                    spare.pop_back();
                }
            }
            converter.Convert(*frame, static_cast<int>(index), path, buffer);
            std::lock_guard lock(mutex);
            ready.push_back(std::move(buffer));
            changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    ended = true;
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
    impl->colours = StatedColoursOf(*first);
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
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.ready.empty() || s.ended; });
        while (!s.ready.empty() && s.ready.front().index < n) {
            s.spare.push_back(std::move(s.ready.front()));
            s.ready.pop_front();
            s.changed.notify_all();
        }
        if (!s.ready.empty()) {
            if (s.ready.front().index != n)
                return std::nullopt; // not a frame of the selection
            s.spare.push_back(std::move(s.current));
            s.current = std::move(s.ready.front());
            s.ready.pop_front();
            s.changed.notify_all();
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

StatedColours FrameStream::Colours() const
{
    return m_impl->colours;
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
