#include "frame_source.h"

#include "decoder.h"

#include "read_ahead.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

namespace kalvimo::media {
namespace {

// What the opening pass learns about one output frame.
struct FrameInfo {
    std::int64_t pts;     // best-effort timestamp, stream time base; AV_NOPTS_VALUE if none
    std::int64_t pos;     // key frames: byte position of the frame's packet, -1 if unknown
    std::uint64_t hash;   // of the decoded picture, before conversion
    bool key;
};

} // namespace

// One decoding thread: the frames a decode outputs, even of a damaged file,
// must be the same in the opening pass and in every later access, which
// frame threads do not promise for damaged streams.
constexpr int DecoderThreads = 1;

struct FrameSource::Impl {
    ~Impl();

    std::string path;
    std::vector<FrameInfo> frames;
    // (hash, frame index) sorted, to find which frames a decoded picture can be.
    std::vector<std::pair<std::uint64_t, int>> byHash;
    // (timestamp, frame index) sorted, when every frame has a timestamp of its
    // own that the container gave; empty otherwise.
    std::vector<std::pair<std::int64_t, int>> byTimestamp;
    int width = 0, height = 0;
    double frameRate = 25;
    int maxKeyDistance = 1;

    // The decoder and everything below it are used by one thread at a time:
    // the caller, or the read-ahead worker while it holds a job.
    std::unique_ptr<Decoder> decoder;
    int nextFrame = 0; // index of the frame the decoder outputs next; -1 if unknown
    RgbConverter converter;
    RgbBuffer front; // the picture last returned; the caller reads it until the next request

    std::atomic<std::int64_t> framesDecoded{0}, seeks{0}, restarts{0};

    // Read-ahead: a worker decodes the frames that the requests' stride
    // predicts (the next frames while playing, n + 50, n + 100 in a
    // comparison with step 50) a few ahead, so decoding and conversion
    // overlap with whatever the caller does with its pictures.
    static constexpr int ReadAheadDepth = 3;
    std::deque<RgbBuffer> ready;  // made ahead, in order     (guarded by the worker's lock)
    std::vector<RgbBuffer> spare; // buffers to reuse         (guarded)
    int planned = -1;             // next frame to make ahead (guarded)
    int stride = 0;               //                          (guarded)
    int working = -1;             // frame being made ahead, -1 while idle (guarded)
    unsigned plan = 0;            // counts new plans; work of an older one is dropped (guarded)
    std::atomic<bool> cancel{false};
    int lastRequest = -1;
    // Last, so that it stops before anything it uses goes.
    ReadAheadWorker worker;

    void Index(const OpenProgress& progress);
    Picture Frame(int n);
    bool Produce(int n, RgbBuffer& out);
    bool TrySeekAndDecode(int key, int n, RgbBuffer& out);
    bool DecodeForwardTo(int n, RgbBuffer& out);
    bool SkipForwardTo(int n, RgbBuffer& out);
    bool ForwardTo(int n, RgbBuffer& out);
    int FrameWithTimestamp(std::int64_t pts) const;
    int KeyAtOrBefore(int n) const;
    int Recognise(const AVFrame& frame, std::uint64_t hash, int notAfter) const;
    bool TakeReadAhead(int n);
    void PlanReadAhead(int n, bool continuing);
    void MakeAhead(ReadAheadWorker::Guard& lock);

    AVFrame* NextDecoded()
    {
        AVFrame* frame = decoder->Next();
        if (frame)
            ++framesDecoded;
        return frame;
    }
};

FrameSource::Impl::~Impl()
{
    // A frame being made ahead gives up at once.
    cancel = true;
    worker.Stop();
}

void FrameSource::Impl::Index(const OpenProgress& progress)
{
    Decoder pass(path, DecoderThreads);
    const AVRational rate = av_guess_frame_rate(pass.format(), pass.stream(), nullptr);
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) > 0.5 && av_q2d(rate) < 500)
        frameRate = av_q2d(rate);

    // Where each key packet starts, for byte seeks. A decoded frame's own
    // pkt_pos names the packet that was sent when it came out, which with
    // reordering is a later one; and in program streams a large key picture
    // spans several packets and comes out of the parser with no position. So:
    // the position of the key packet, or of the last packet before it that
    // has one, matched to key frames by their order.
    std::vector<std::int64_t> keyPacketPositions;
    std::int64_t lastPosition = -1;
    std::vector<std::int64_t> packetTimestamps;
    pass.onPacket = [&](const AVPacket& packet) {
        if (packet.pos >= 0)
            lastPosition = packet.pos;
        if (packet.flags & AV_PKT_FLAG_KEY)
            keyPacketPositions.push_back(lastPosition);
        packetTimestamps.push_back(packet.pts);
    };

    int sinceKey = 0;
    while (AVFrame* frame = pass.Next()) {
        if (frames.empty()) {
            width = frame->width;
            height = frame->height;
        }
        const bool key = frame->key_frame != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
        frames.push_back(FrameInfo{frame->best_effort_timestamp, -1, HashPicture(*frame), key});
        sinceKey = key ? 0 : sinceKey + 1;
        maxKeyDistance = std::max(maxKeyDistance, sinceKey + 1);
        if (progress && (frames.size() & 7) == 0 && !progress(pass.Progress()))
            throw OpenCancelled();
    }
    if (frames.empty())
        throw MediaError("The file '" + FileName(path) + "' holds no video frame that can be decoded.");
    if (progress && !progress(1.0))
        throw OpenCancelled();

    const auto keyFrames = std::count_if(frames.begin(), frames.end(), [](const FrameInfo& f) { return f.key; });
    if (static_cast<std::size_t>(keyFrames) == keyPacketPositions.size()) {
        auto position = keyPacketPositions.begin();
        for (FrameInfo& f : frames)
            if (f.key)
                f.pos = *position++;
    }

    // Frames can be told by their timestamps alone when the container stamps
    // every one and no two alike; then decoding far ahead may skip pictures
    // that nothing refers to.
    std::sort(packetTimestamps.begin(), packetTimestamps.end());
    for (int i = 0; i < static_cast<int>(frames.size()); ++i)
        byTimestamp.emplace_back(frames[static_cast<std::size_t>(i)].pts, i);
    std::sort(byTimestamp.begin(), byTimestamp.end());
    const bool stamped = std::all_of(byTimestamp.begin(), byTimestamp.end(), [&](const auto& entry) {
        return entry.first != AV_NOPTS_VALUE && std::binary_search(packetTimestamps.begin(), packetTimestamps.end(), entry.first);
    });
    const bool distinct =
        std::adjacent_find(byTimestamp.begin(), byTimestamp.end(), [](const auto& a, const auto& b) { return a.first == b.first; })
        == byTimestamp.end();
    if (!stamped || !distinct)
        byTimestamp.clear();

    byHash.reserve(frames.size());
    for (int i = 0; i < static_cast<int>(frames.size()); ++i)
        byHash.emplace_back(frames[static_cast<std::size_t>(i)].hash, i);
    std::sort(byHash.begin(), byHash.end());

    decoder = std::make_unique<Decoder>(path, DecoderThreads);
    nextFrame = 0;
}

int FrameSource::Impl::KeyAtOrBefore(int n) const
{
    for (int i = n; i >= 0; --i)
        if (frames[static_cast<std::size_t>(i)].key)
            return i;
    return -1;
}

int FrameSource::Impl::Recognise(const AVFrame& frame, std::uint64_t hash, int notAfter) const
{
    // Frames whose picture has this hash; among several, the one with the
    // decoded frame's timestamp. Still ambiguous (a still scene in a file
    // without timestamps): not recognised.
    const auto [first, last] = std::equal_range(byHash.begin(), byHash.end(), std::pair<std::uint64_t, int>{hash, 0},
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
    if (first == last)
        return -1;
    if (std::next(first) == last)
        return first->second;
    int match = -1;
    for (auto it = first; it != last; ++it) {
        const FrameInfo& info = frames[static_cast<std::size_t>(it->second)];
        if (info.pts != AV_NOPTS_VALUE && info.pts == frame.best_effort_timestamp && it->second <= notAfter) {
            if (match >= 0)
                return -1;
            match = it->second;
        }
    }
    return match;
}

bool FrameSource::Impl::DecodeForwardTo(int n, RgbBuffer& out)
{
    while (nextFrame >= 0 && nextFrame <= n) {
        if (cancel)
            return false;
        AVFrame* frame = NextDecoded();
        if (!frame) {
            nextFrame = -1;
            return false;
        }
        const int index = nextFrame++;
        if (index == n) {
            if (HashPicture(*frame) != frames[static_cast<std::size_t>(n)].hash) {
                nextFrame = -1;
                return false;
            }
            converter.Convert(*frame, n, path, out);
            return true;
        }
    }
    return false;
}

int FrameSource::Impl::FrameWithTimestamp(std::int64_t pts) const
{
    const auto it = std::lower_bound(byTimestamp.begin(), byTimestamp.end(), std::pair<std::int64_t, int>{pts, 0},
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != byTimestamp.end() && it->first == pts ? it->second : -1;
}

// Decoding far ahead (in a long group of pictures), pictures that nothing
// refers to are skipped until the target is near; the frames that do come
// out are told by their timestamps, and the target by its hash as always.
// Skipping ends this many frames before the target, more than any decoder
// holds back for reordering.
constexpr int SkipMargin = 16;

bool FrameSource::Impl::ForwardTo(int n, RgbBuffer& out)
{
    if (!byTimestamp.empty() && nextFrame >= 0 && n - nextFrame > 2 * SkipMargin)
        return SkipForwardTo(n, out);
    return DecodeForwardTo(n, out);
}

bool FrameSource::Impl::SkipForwardTo(int n, RgbBuffer& out)
{
    decoder->SkipUnreferenced(true);
    bool skipping = true;
    bool found = false;
    while (!cancel) {
        AVFrame* frame = NextDecoded();
        if (!frame)
            break;
        const int index = FrameWithTimestamp(frame->best_effort_timestamp);
        if (index < 0 || index > n)
            break;
        if (skipping && index >= n - SkipMargin) {
            decoder->SkipUnreferenced(false);
            skipping = false;
        }
        if (index == n) {
            if (HashPicture(*frame) == frames[static_cast<std::size_t>(n)].hash) {
                converter.Convert(*frame, n, path, out);
                found = true;
            }
            break;
        }
    }
    decoder->SkipUnreferenced(false);
    nextFrame = found ? n + 1 : -1;
    return found;
}

bool FrameSource::Impl::TrySeekAndDecode(int key, int n, RgbBuffer& out)
{
    const FrameInfo& info = frames[static_cast<std::size_t>(key)];
    ++seeks;
    nextFrame = -1;
    if (!decoder->Seek(info.pts, info.pos))
        return false;
    // Leading pictures that belong to an earlier group (open GOPs) may come
    // out damaged and match nothing; allow a few groups' worth.
    const int budget = (n - key) + 2 * maxKeyDistance + 16;
    for (int tries = 0; tries < budget; ++tries) {
        AVFrame* frame = NextDecoded();
        if (!frame)
            return false;
        const int index = Recognise(*frame, HashPicture(*frame), n);
        if (index < 0)
            continue;
        if (index > n)
            return false;
        nextFrame = index + 1;
        if (index == n) {
            converter.Convert(*frame, n, path, out);
            return true;
        }
        return ForwardTo(n, out);
    }
    return false;
}

// Frame n into out: decoding on where no key frame lies between, else from
// the nearest key frames before it, else from the start. False only when
// cancelled.
bool FrameSource::Impl::Produce(int n, RgbBuffer& out)
{
    const int key = KeyAtOrBefore(n);
    if (nextFrame >= 0 && nextFrame <= n && (key <= nextFrame || n - nextFrame < 4)) {
        if (ForwardTo(n, out))
            return true;
        if (cancel)
            return false;
    }
    for (int attempt = 0, k = key; attempt < 3 && k >= 0; ++attempt, k = k > 0 ? KeyAtOrBefore(k - 1) : -1) {
        if (TrySeekAndDecode(k, n, out))
            return true;
        if (cancel)
            return false;
    }
    ++restarts;
    decoder = std::make_unique<Decoder>(path, DecoderThreads);
    nextFrame = 0;
    if (DecodeForwardTo(n, out))
        return true;
    if (cancel)
        return false;
    throw MediaError("Frame " + std::to_string(n) + " of '" + FileName(path) + "' could not be decoded again as it was when the file was opened.");
}

// Moves frame n from the read-ahead into front, waiting for it if it is being
// made. Otherwise stops the worker and drops what it made, so that the
// decoder is the caller's; false then.
bool FrameSource::Impl::TakeReadAhead(int n)
{
    auto lock = worker.Lock();
    const auto inReady = [&] { return std::any_of(ready.begin(), ready.end(), [n](const RgbBuffer& b) { return b.index == n; }); };
    if (!inReady() && working == n)
        worker.Wait(lock, [&] { return working != n; });
    if (inReady()) {
        while (ready.front().index != n) {
            spare.push_back(std::move(ready.front()));
            ready.pop_front();
        }
        spare.push_back(std::move(front));
        front = std::move(ready.front());
        ready.pop_front();
        worker.Notify();
        return true;
    }
    planned = -1;
    ++plan;
    if (working >= 0)
        cancel = true;
    worker.Wait(lock, [&] { return working < 0; });
    cancel = false;
    for (RgbBuffer& b : ready)
        spare.push_back(std::move(b));
    ready.clear();
    return false;
}

// After a request for n: keep reading ahead along the same stride, or start
// along a new one; nothing for requests that go backwards or jump far.
void FrameSource::Impl::PlanReadAhead(int n, bool continuing)
{
    const int step = lastRequest >= 0 ? n - lastRequest : 0;
    lastRequest = n;
    {
        auto lock = worker.Lock();
        if (continuing && step == stride)
            return;
        const bool useful = step > 0 && step <= 2 * maxKeyDistance + 64 && n + step < static_cast<int>(frames.size());
        stride = step;
        planned = useful ? n + step : -1;
        ++plan;
        for (RgbBuffer& b : ready)
            spare.push_back(std::move(b));
        ready.clear();
        if (!useful)
            return;
    }
    worker.Start([this] { return planned >= 0 && static_cast<int>(ready.size()) < ReadAheadDepth; }, [this](ReadAheadWorker::Guard& lock) { MakeAhead(lock); });
    worker.Notify();
}

// The next planned frame, made on the worker; called and returning with the
// lock held.
void FrameSource::Impl::MakeAhead(ReadAheadWorker::Guard& lock)
{
    {
        const int n = planned;
        const unsigned madeFor = plan;
        planned = n + stride < static_cast<int>(frames.size()) ? n + stride : -1;
        working = n;
        RgbBuffer buffer;
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();
        bool made = false;
        try {
            made = Produce(n, buffer);
        } catch (...) {
            // The caller's own request will meet the error and report it.
        }
        lock.lock();
        if (made && !cancel && madeFor == plan) {
            ready.push_back(std::move(buffer));
        } else {
            spare.push_back(std::move(buffer));
            if (!made)
                planned = -1;
        }
        working = -1;
        worker.Notify();
    }
}

Picture FrameSource::Impl::Frame(int n)
{
    if (n < 0 || n >= static_cast<int>(frames.size()))
        throw MediaError("Frame " + std::to_string(n) + " is outside '" + FileName(path) + "', which has " + std::to_string(frames.size())
                         + " frames.");
    if (front.index == n)
        return front.picture;
    const bool readAhead = TakeReadAhead(n);
    if (!readAhead)
        Produce(n, front);
    PlanReadAhead(n, readAhead);
    return front.picture;
}

FrameSource::FrameSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameSource::~FrameSource() = default;

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& path, const OpenProgress& progress)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->Index(progress);
    return std::unique_ptr<FrameSource>(new FrameSource(std::move(impl)));
}

int FrameSource::FrameCount() const
{
    return static_cast<int>(m_impl->frames.size());
}

int FrameSource::Width() const
{
    return m_impl->width;
}

int FrameSource::Height() const
{
    return m_impl->height;
}

double FrameSource::FrameRate() const
{
    return m_impl->frameRate;
}

Picture FrameSource::Frame(int n)
{
    return m_impl->Frame(n);
}

SourceStatistics FrameSource::Statistics() const
{
    return SourceStatistics{m_impl->framesDecoded.load(), m_impl->seeks.load(), m_impl->restarts.load()};
}

} // namespace kalvimo::media
