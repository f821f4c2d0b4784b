#include "frame_stream.h"

#include "decoder.h"
#include "enum_field.h"
#include "picture_memory.h"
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
// once, which keeps the cores busy, frame threads cost more time in all (and
// hold pictures of their own), and the caller's converting the pictures of
// a clip its decoder is behind on keeps the slowest clip's thread decoding
// only.
constexpr int StreamDecoderThreads = 1;

// Pictures queued ahead of the caller take at most about this many bytes,
// counted as RGB pictures, whatever size each frame has (a stream may change
// its frame size partway). The queue takes one more while it holds less: four
// 1080p pictures, enough to even out the decoding times of different kinds
// of frames. Each queued picture holds a buffer of the decoder's pool, so a
// deeper queue only costs page faults and cache. A picture too large for two
// of them to fit is converted by the caller only, so that a stream then
// holds one RGB picture at a time.
constexpr std::size_t QueueBytes = 24u << 20;
// Pictures queued ahead at most, however small.
constexpr std::size_t QueueDepth = 8;
// Queued pictures the worker has converted, at most: enough to keep a
// caller that is behind supplied, few enough that the RGB pictures a stream
// holds stay few (each new one costs its first writes' page faults).
constexpr std::size_t ConvertedAhead = 2;
// RGB pictures kept for reuse, at most (and no more than QueueBytes).
constexpr std::size_t SpareBuffers = QueueDepth + 2;

std::size_t RgbBytes(const AVFrame& frame)
{
    return std::size_t{4} * static_cast<std::size_t>(std::max(frame.width, 0)) * static_cast<std::size_t>(std::max(frame.height, 0));
}

// A picture of this many RGB bytes is never converted ahead: the caller
// converts it (or, asking for rows on demand, its rows).
bool CallerConverts(std::size_t rgbBytes)
{
    return rgbBytes > QueueBytes / 2;
}

// A selected frame on its way to the caller. Decoding is the stream's
// critical path, so the worker only decodes while its queue has room; it
// converts queued frames ahead only when the caller is behind (the queue is
// full) or the file has ended, and the caller converts whatever it takes
// unconverted. So a clip slower to decode than the others has its
// conversions done by the caller, and a faster one does its own.
struct Item {
    enum class Stage {
        Decoded,
        Converting, // by the worker, now
        Converted,
        Refused, // the worker's conversion failed: the caller's says why
    };
    std::int64_t index;
    std::unique_ptr<AVFrame, FrameFreer> decoded; // until converted; with keepPlanes, for good
    RgbBuffer converted;                          // once converted
    std::size_t bytes = 0;                        // what it counts for in the queue
    Stage stage = Stage::Decoded;
    Decoder::Damage damage;                       // the decoder's when the picture came out
    CodedFrame coded;
    std::uint64_t print = 0;                      // PrintOf(decoded)

    bool Converting() const { return stage == Stage::Converting; }
};

// libavcodec stamps each picture with the size of the packet it was
// decoded from when it starts decoding it, so a picture that reordering
// outputs later still carries its own packet's, not the last one read.
CodedFrame CodedOf(const AVFrame& frame)
{
    const int type = RawValue(frame.pict_type);
    const char letter = type >= AV_PICTURE_TYPE_NONE && type <= AV_PICTURE_TYPE_BI ? av_get_picture_type_char(static_cast<AVPictureType>(type)) : '?';
    return CodedFrame{letter, frame.pkt_size >= 0 ? std::int64_t{frame.pkt_size} : -1};
}

// What makes a decoded picture's RGB picture: its samples (HashPicture) and
// what the conversion reads of its colours.
std::uint64_t PrintOf(const AVFrame& frame)
{
    const std::uint64_t parts[3] = {HashPicture(frame), static_cast<std::uint64_t>(RawValue(frame.colorspace)),
                                       static_cast<std::uint64_t>(RawValue(frame.color_range))};
    return HashBytes(parts, sizeof parts);
}

} // namespace

struct FrameStream::Impl {
    // Decodes up to the next selected frame and queues it, or ends the
    // stream; or, with no room to decode, converts ahead. Called and
    // returning with the lock held.
    void Step(ReadAheadWorker::Guard& lock);
    // Seeks to the stretch's key frame and decodes up to its first frame,
    // which it returns; throws NumberingLost when the pictures do not come
    // in the order of their timestamps.
    AVFrame* FirstOfStretch();
    // Converts ToConvert's item; called and returning with the lock held.
    void ConvertAhead(ReadAheadWorker::Guard& lock);
    void End(ReadAheadWorker::Guard& lock, std::exception_ptr failure);
    bool Selected(std::int64_t n) const
    {
        return selection.wanted ? selection.wanted(n) : n >= selection.first && (n - selection.first) % selection.step == 0;
    }

    // With a stretch: the frame a decoded picture is, by its timestamp;
    // throws NumberingLost for a picture the file's packets do not promise.
    std::int64_t FrameOf(const AVFrame& frame) const;
    // Throws NumberingLost when the decoder met damage since the stretch's
    // first frame.
    void CheckDamage() const;

    std::string path;
    std::optional<StreamStretch> stretch;
    // The last frame the stream decodes: the stretch's last or the last its
    // hand-over needs, or once Ends is waiting, the last that its ends need.
    std::int64_t StopAfter() const
    {
        const std::int64_t handedOver = stretch->handOver ? *stretch->handOver + HandOverFrames - 1 : -1;
        if (finishing)
            return std::max(stretch->first + HandOverFrames - 1, handedOver);
        return std::max(stretch->last, handedOver);
    }
    // Fingerprints frame n where it is one of the stretch's ends.
    void Fingerprint(std::int64_t n, const AVFrame& frame, ReadAheadWorker::Guard& lock);
    StretchEnds ends;                  // (guarded)
    std::atomic<bool> finishing{false}; // Ends is waiting: nothing more is queued
    Decoder::Damage damageAtFirst; // the decoder's when the stretch's first frame came out
    bool stopped = false;          // ended after the stretch's last frame: no count (guarded)
    FrameSelection selection; // first made non-negative
    std::unique_ptr<Decoder> decoder;
    AVFrame* pending = nullptr; // decoded, not yet looked at (the first frame)
    std::int64_t index = 0;     // of the next frame the decoder outputs
    RgbConverter converter;       // the worker's
    RgbConverter callerConverter; // the caller's
    int width = 0, height = 0;
    StatedColours colours;
    int depth = 0; // of the first frame's Y samples
    double frameRate = 0;
    std::string description;
    std::atomic<std::int64_t> decoded{0};

    // Selected frames go through a short queue from the worker to the caller.
    bool Room() const { return ready.empty() || (ready.size() < QueueDepth && queuedBytes < QueueBytes); }
    bool Decoding() const { return !ended && (counting || Room()); }
    // The oldest queued frame the worker may convert: not converted, not
    // refused, not too large, not before the frame the caller waits for,
    // and fewer than ConvertedAhead converted before it. Null if none.
    Item* ToConvert();
    void Dequeue();
    std::deque<Item> ready;       // (guarded by the worker's lock)
    std::size_t queuedBytes = 0;  // of the items in ready (guarded)
    RgbBufferPool spare{SpareBuffers, QueueBytes}; // (guarded)
    std::int64_t wantedFrom = 0; // the frame the caller asks for; nothing before it is converted ahead (guarded)
    bool ended = false;           // (guarded)
    std::int64_t count = -1;      // (guarded)
    std::exception_ptr error;     // (guarded)
    Decoder::Damage damage;       // the decoder's, copied as it goes (guarded)
    // The decoder's when the frame taken last came out, or at the end once
    // the caller reached it: what the caller's reading met, whatever the
    // thread read ahead (guarded).
    Decoder::Damage taken;
    bool counting = false;        // only counting frames now (guarded)
    bool keepPlanes = false;
    bool rowsOnDemand = false;
    RgbBuffer current; // the caller's
    CodedFrame currentCoded; // of the frame Frame returned last
    std::uint64_t currentPrint = 0; // the same
    // Its samples, with keepPlanes; and those of a picture whose rows are
    // converted on demand (rowsIndex its frame, else -1), which
    // callerConverter has prepared.
    std::unique_ptr<AVFrame, FrameFreer> currentDecoded;
    std::int64_t rowsIndex = -1;
    std::unique_ptr<std::uint8_t, PictureFreer> band; // the rows converted last
    std::size_t bandBytes = 0;
    PlaneScratch planeScratch;
    // Last, so that it stops before anything it uses goes.
    ReadAheadWorker worker;
};

AVFrame* FrameStream::Impl::FirstOfStretch()
{
    const StartPoints& points = *stretch->points;
    const StartPoints::Key* key = points.KeyFor(stretch->first);
    if (key && !decoder->Seek(key->pts, key->pos))
        throw NumberingLost("'" + FileName(path) + "' cannot seek to frame " + std::to_string(key->after));
    // From the file's start every picture counts; after a seek, those before
    // the stretch (a key frame's leading pictures among them, which lack
    // their references) are passed over.
    std::int64_t next = 0;
    for (;;) {
        AVFrame* frame = decoder->Next();
        if (!frame)
            throw NumberingLost("'" + FileName(path) + "' ends before frame " + std::to_string(stretch->first));
        const std::int64_t n = FrameOf(*frame);
        if (key ? n < next : n != next)
            throw NumberingLost("the pictures of '" + FileName(path) + "' do not come in the order of their timestamps");
        if (n > stretch->first)
            throw NumberingLost("'" + FileName(path) + "' lacks frame " + std::to_string(stretch->first) + " where a seek lands");
        next = n + 1;
        if (n < stretch->first)
            ++decoded; // (the first frame's is counted as the stream takes it)
        if (n == stretch->first) {
            index = n;
            damageAtFirst = decoder->damage();
            if (!key && damageAtFirst.Any())
                throw NumberingLost("'" + FileName(path) + "' is damaged");
            return frame;
        }
    }
}

Item* FrameStream::Impl::ToConvert()
{
    if (counting)
        return nullptr;
    std::size_t converted = 0;
    for (Item& item : ready) {
        if (item.stage == Item::Stage::Converted || item.Converting()) {
            if (++converted == ConvertedAhead)
                return nullptr;
        } else if (item.stage == Item::Stage::Decoded && !CallerConverts(item.bytes) && item.index >= wantedFrom) {
            return &item;
        }
    }
    return nullptr;
}

void FrameStream::Impl::Step(ReadAheadWorker::Guard& lock)
{
    if (!Decoding()) {
        ConvertAhead(lock);
        return;
    }
    const bool countOnly = counting;
    lock.unlock();
    try {
        for (;;) {
            if (stretch && index > StopAfter() && !pending) {
                lock.lock();
                stopped = true;
                End(lock, nullptr);
                return;
            }
            AVFrame* frame = pending ? pending : decoder->Next();
            pending = nullptr;
            if (!frame || worker.Stopping()) {
                lock.lock();
                End(lock, nullptr);
                return;
            }
            ++decoded;
            const std::int64_t n = index++;
            if (stretch) {
                if (FrameOf(*frame) != n)
                    throw NumberingLost("frame " + std::to_string(n) + " of '" + FileName(path) + "' is not where its timestamp puts it");
                CheckDamage();
                Fingerprint(n, *frame, lock);
            }
            if (countOnly || finishing || !Selected(n) || (stretch && n > stretch->last))
                continue;
            // The decoder's picture is reused by its next output: the item
            // holds a reference of its own.
            Item item{n,
                      std::unique_ptr<AVFrame, FrameFreer>(av_frame_clone(frame)),
                      RgbBuffer{},
                      RgbBytes(*frame),
                      Item::Stage::Decoded,
                      decoder->damage(),
                      CodedOf(*frame),
                      PrintOf(*frame)};
            if (!item.decoded)
                throw MediaError("Out of memory for frame " + std::to_string(n) + " of '" + FileName(path) + "'.");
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

void FrameStream::Impl::ConvertAhead(ReadAheadWorker::Guard& lock)
{
    // Items stay where they are while one converts: the caller waits for
    // it rather than take or drop it, and the queue only grows at its back.
    Item& item = *ToConvert();
    item.stage = Item::Stage::Converting;
    RgbBuffer buffer = spare.Take();
    lock.unlock();
    bool done = true;
    try {
        converter.Convert(*item.decoded, static_cast<int>(item.index), path, buffer);
    } catch (...) {
        done = false;
    }
    lock.lock();
    if (done) {
        item.stage = Item::Stage::Converted;
        item.converted = std::move(buffer);
        if (!keepPlanes)
            item.decoded.reset();
    } else {
        item.stage = Item::Stage::Refused;
    }
    worker.Notify();
}

void FrameStream::Impl::Dequeue()
{
    Item& front = ready.front();
    queuedBytes -= front.bytes;
    spare.Give(std::move(front.converted));
    ready.pop_front();
    worker.Notify();
}

std::int64_t FrameStream::Impl::FrameOf(const AVFrame& frame) const
{
    const std::int64_t pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    const std::vector<std::int64_t>& timestamps = stretch->points->timestamps;
    const auto it = std::lower_bound(timestamps.begin(), timestamps.end(), pts);
    if (it == timestamps.end() || *it != pts)
        throw NumberingLost("a picture of '" + FileName(path) + "' has a timestamp no packet of it has");
    return it - timestamps.begin();
}

void FrameStream::Impl::Fingerprint(std::int64_t n, const AVFrame& frame, ReadAheadWorker::Guard& lock)
{
    const bool opening = n - stretch->first < HandOverFrames;
    const bool handingOver = stretch->handOver && n >= *stretch->handOver && n - *stretch->handOver < HandOverFrames;
    if (!opening && !handingOver)
        return;
    const std::uint64_t hash = HashPicture(frame);
    lock.lock();
    if (opening)
        ends.opening.push_back(hash);
    if (handingOver)
        ends.handingOver.push_back(hash);
    lock.unlock();
}

void FrameStream::Impl::CheckDamage() const
{
    const Decoder::Damage& now = decoder->damage();
    if (now != damageAtFirst)
        throw NumberingLost("'" + FileName(path) + "' is damaged");
}

void FrameStream::Impl::End(ReadAheadWorker::Guard&, std::exception_ptr failure)
{
    ended = true;
    error = failure;
    damage = decoder->damage();
    // A stretch read to the file's end has met every frame its packets promise.
    if (!error && stretch && !stopped && !worker.Stopping()) {
        try {
            CheckDamage();
            if (index != static_cast<std::int64_t>(stretch->points->timestamps.size()))
                throw NumberingLost("'" + FileName(path) + "' has other frames than its packets promise");
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!error && !stopped && !worker.Stopping())
        count = index;
    worker.Notify();
}

FrameStream::FrameStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameStream::~FrameStream() = default;

std::unique_ptr<FrameStream> FrameStream::Open(const std::string& path, FrameSelection selection, const StreamReading& reading)
{
    const StreamStretch* stretch = reading.stretch;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->keepPlanes = reading.keepPlanes;
    impl->rowsOnDemand = reading.rowsOnDemand;
    if (selection.step < 1)
        selection.step = 1;
    if (selection.first < 0)
        selection.first += (-selection.first + selection.step - 1) / selection.step * selection.step;
    impl->selection = selection;
    impl->decoder = std::make_unique<Decoder>(path, StreamDecoderThreads, !(stretch && stretch->quick));
    AVFrame* first = nullptr;
    if (stretch) {
        impl->stretch = *stretch;
        first = impl->FirstOfStretch();
    } else {
        first = impl->decoder->Next();
        if (!first)
            throw MediaError("The file '" + FileName(path) + "' holds no video frame that can be decoded.");
    }
    impl->width = first->width;
    impl->height = first->height;
    impl->colours = StatedColoursOf(*first);
    impl->depth = YuvDepthOf(*first);
    impl->pending = first;
    const AVInputFormat* container = impl->decoder->format()->iformat;
    impl->description = std::string(avcodec_get_name(impl->decoder->stream()->codecpar->codec_id)) + " in "
                        + (container->long_name ? container->long_name : container->name);
    impl->frameRate = impl->decoder->FrameRate();
    Impl* s = impl.get();
    s->worker.Start([s] { return s->Decoding() || s->ToConvert(); }, [s](ReadAheadWorker::Guard& lock) { s->Step(lock); }, reading.readAhead);
    return std::unique_ptr<FrameStream>(new FrameStream(std::move(impl)));
}

std::optional<FrameView> FrameStream::Frame(std::int64_t n)
{
    Impl& s = *m_impl;
    if (n < 0)
        return std::nullopt;
    if (n == s.current.index)
        return s.current.picture;
    if (n == s.rowsIndex)
        return FrameView{nullptr, 0, s.currentDecoded->width, s.currentDecoded->height};
    if (s.stretch && (n < s.stretch->first || n > s.stretch->last))
        throw std::logic_error("frame " + std::to_string(n) + " of '" + FileName(s.path) + "' asked for outside the stretch read");
    if (n < std::max<std::int64_t>(s.current.index, s.rowsIndex))
        throw std::logic_error("frame " + std::to_string(n) + " of '" + FileName(s.path) + "' asked for after frame "
                               + std::to_string(std::max<std::int64_t>(s.current.index, s.rowsIndex)));
    auto lock = s.worker.Lock();
    s.wantedFrom = n;
    for (;;) {
        // An item the worker is converting is neither taken nor dropped
        // until it is done.
        s.worker.Wait(lock, [&] { return s.ready.empty() ? s.ended : !s.ready.front().Converting() || s.ready.front().index > n; });
        while (!s.ready.empty() && !s.ready.front().Converting() && s.ready.front().index < n)
            s.Dequeue();
        if (!s.ready.empty()) {
            if (s.ready.front().index > n)
                return std::nullopt; // not a frame of the selection
            if (s.ready.front().Converting())
                continue;
            Item item = std::move(s.ready.front());
            s.Dequeue();
            s.taken = item.damage;
            s.currentCoded = item.coded;
            s.currentPrint = item.print;
            s.rowsIndex = -1;
            if (item.stage != Item::Stage::Converted) {
                lock.unlock();
                s.current.index = -1;
                if (s.rowsOnDemand && CallerConverts(item.bytes)) {
                    // Its rows are converted when asked for, from its
                    // samples, which stay until the next frame.
                    if (!s.callerConverter.Prepare(*item.decoded))
                        throw MediaError("The picture format of frame " + std::to_string(n) + " of '" + s.path + "' cannot be converted.");
                    s.currentDecoded = std::move(item.decoded);
                    s.rowsIndex = n;
                    return FrameView{nullptr, 0, s.currentDecoded->width, s.currentDecoded->height};
                }
                // Converted here, into the caller's picture.
                s.callerConverter.Convert(*item.decoded, static_cast<int>(n), s.path, s.current);
                s.currentDecoded = s.keepPlanes ? std::move(item.decoded) : nullptr;
                return s.current.picture;
            }
            s.spare.Give(std::move(s.current));
            s.current = std::move(item.converted);
            s.currentDecoded = std::move(item.decoded);
            return s.current.picture;
        }
        if (s.ended) {
            if (s.error)
                std::rethrow_exception(s.error);
            s.taken = s.damage;
            return std::nullopt;
        }
    }
}

FrameView FrameStream::Rows(int top, int bottom)
{
    Impl& s = *m_impl;
    if (s.rowsIndex < 0) {
        const FrameView& whole = s.current.picture;
        return FrameView{whole.bits + top * whole.stride, whole.stride, whole.width, bottom - top};
    }
    const int width = s.currentDecoded->width;
    const std::ptrdiff_t stride = RgbStride(width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(bottom - top);
    if (bytes > s.bandBytes) {
        s.band.reset(AllocatePicture(bytes));
        s.bandBytes = s.band ? bytes : 0;
        if (!s.band)
            throw MediaError("Out of memory for frame " + std::to_string(s.rowsIndex) + " of '" + s.path + "'.");
    }
    s.callerConverter.ConvertRows(top, bottom, s.band.get(), stride);
    return FrameView{s.band.get(), stride, width, bottom - top};
}

CodedFrame FrameStream::Coded() const
{
    return m_impl->currentCoded;
}

std::uint64_t FrameStream::Fingerprint() const
{
    return m_impl->currentPrint;
}

int FrameStream::Width() const
{
    return m_impl->width;
}

int FrameStream::Height() const
{
    return m_impl->height;
}

std::optional<YuvView> FrameStream::Planes()
{
    Impl& s = *m_impl;
    return s.keepPlanes && s.currentDecoded ? PlanesOf(*s.currentDecoded, s.planeScratch) : std::nullopt;
}

std::int64_t FrameStream::ReadToEnd()
{
    Impl& s = *m_impl;
    auto lock = s.worker.Lock();
    s.counting = true; // and so no more conversions ahead
    s.worker.Wait(lock, [&] { return std::none_of(s.ready.begin(), s.ready.end(), [](const Item& item) { return item.Converting(); }); });
    s.ready.clear();
    s.queuedBytes = 0;
    s.worker.Notify();
    s.worker.Wait(lock, [&] { return s.ended; });
    s.taken = s.damage;
    if (s.error && s.stretch)
        std::rethrow_exception(s.error);
    return s.count;
}

StretchEnds FrameStream::Ends()
{
    Impl& s = *m_impl;
    if (!s.stretch)
        throw std::logic_error("the ends of '" + FileName(s.path) + "' asked for, which is not read in a stretch");
    auto lock = s.worker.Lock();
    s.finishing = true;
    s.counting = true; // no more conversions ahead
    s.worker.Wait(lock, [&] { return std::none_of(s.ready.begin(), s.ready.end(), [](const Item& item) { return item.Converting(); }); });
    s.ready.clear();
    s.queuedBytes = 0;
    s.worker.Notify();
    s.worker.Wait(lock, [&] { return s.ended; });
    if (s.error)
        std::rethrow_exception(s.error);
    return s.ends;
}

bool HandsOverTo(const StretchEnds& before, const StretchEnds& after)
{
    const std::size_t both = std::min(before.handingOver.size(), after.opening.size());
    return std::equal(before.handingOver.begin(), before.handingOver.begin() + static_cast<std::ptrdiff_t>(both), after.opening.begin());
}

StatedColours FrameStream::Colours() const
{
    return m_impl->colours;
}

int FrameStream::Depth() const
{
    return m_impl->depth;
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
    const Decoder::Damage& d = m_impl->taken;
    return StreamDamage{d.packets, d.pictures, d.errors, d.readError ? ErrorText(d.readError) : std::string()};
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
