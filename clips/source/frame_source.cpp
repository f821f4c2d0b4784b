#include "frame_source.h"

#include "decoder.h"
#include "index_cache.h"
#include "parallel_index.h"

#include "read_ahead.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kalvimo::media {
namespace {

using FrameInfo = IndexedFrame;

// Containers whose packets carry every frame's presentation timestamp and
// key flag, so that demuxing alone tells the frames a decode outputs:
// MP4/QuickTime (with edit lists applied) and Matroska/WebM.
bool TrustedContainer(const AVInputFormat& format)
{
    const std::string name = format.name ? format.name : "";
    return name.find("mov") != std::string::npos || name.find("matroska") != std::string::npos;
}

// Decoder threads: 0 is as many as the machine has (frame threading).
constexpr int AllCores = 0;

// The share of an opening's progress that demuxing takes, before the decode.
constexpr double DemuxShare = 0.1;

// A frame that decoding does not give as the index holds it.
class NotAsIndexed : public MediaError {
public:
    using MediaError::MediaError;
};

} // namespace

struct FrameSource::Impl {
    ~Impl();

    std::string path;
    std::vector<FrameInfo> frames;
    // Every frame's hash is known (the index came from decoding the file);
    // else the index came from demuxing and frames are told by timestamps.
    bool hashed = true;
    // The decoder's threads: as many as the machine has, but one for a
    // stream whose indexing decode met damage, since frame threads do not
    // promise that a damaged stream decodes alike every time.
    int threads = AllCores;
    // The indexing decode met damage: frame n is the n-th picture of a decode
    // from the start with one thread, and is only ever made by going on with
    // one (ProduceInOrder).
    bool damaged = false;
    // Index as damaged without trying: the file was found to decode
    // differently from one decode to another.
    bool decodesUnalike = false;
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
    bool indexFromCache = false;
    int indexParts = 0;
    // The file's contents as opening found them, what the cache knows it by.
    std::optional<FileIdentity> identity;
    std::string notice; // for TakeNotice

    // Read-ahead: a worker decodes the frames that the requests' stride
    // predicts (the next frames while playing, n + 50, n + 100 in a
    // comparison with step 50) a few ahead, so decoding and conversion
    // overlap with whatever the caller does with its pictures.
    static constexpr int ReadAheadDepth = 3;
    std::deque<RgbBuffer> ready;  // made ahead, in order     (guarded by the worker's lock)
    // Every buffer the source ever holds at once: the read-ahead's, the
    // caller's and the one being made (guarded).
    RgbBufferPool spare{ReadAheadDepth + 2, std::numeric_limits<std::size_t>::max()};
    int planned = -1;             // next frame to make ahead (guarded)
    int stride = 0;               //                          (guarded)
    int working = -1;             // frame being made ahead, -1 while idle (guarded)
    unsigned plan = 0;            // counts new plans; work of an older one is dropped (guarded)
    std::atomic<bool> cancel{false};
    int lastRequest = -1;
    // Last, so that it stops before anything it uses goes.
    ReadAheadWorker worker;

    // Indexes the file: from the index stored at an earlier opening where
    // useStored and there is one, else afresh (and stores it).
    void Index(const OpenProgress& progress, bool useStored);
    // Drops an index stored earlier that a frame proved wrong and indexes
    // the file afresh.
    void IndexAgain();
    // A frame did not decode as the index says, though the index is this
    // file's: its decodes differ (damage the decoder did not report, which
    // it recovers from differently with frame threads or from a seek).
    // Indexes it as a damaged clip.
    void IndexAsDamaged();
    std::optional<std::vector<FrameInfo>> Demux(Decoder& pass, const OpenProgress& progress);
    std::vector<std::int64_t> IndexByDecoding(std::unique_ptr<Decoder> opened, const OpenProgress& progress);
    bool Stamped(const std::vector<std::int64_t>& packetTimestamps) const;
    void FinishIndex(bool stamped);
    bool UseStoredIndex();
    void StoreTheIndex();
    void TellCacheProblem(const std::string& problem);
    void Tell(const std::string& text);
    FrameView Frame(int n);
    bool Produce(int n, RgbBuffer& out);
    bool ProduceInOrder(int n, RgbBuffer& out);
    bool TrySeekAndDecode(int key, int n, RgbBuffer& out);
    bool DecodeForwardTo(int n, RgbBuffer& out);
    bool SkipForwardTo(int n, RgbBuffer& out);
    bool ForwardTo(int n, RgbBuffer& out);
    int FrameWithTimestamp(std::int64_t pts) const;
    int KeyAtOrBefore(int n) const;
    int Recognise(const AVFrame& frame, int key, int notAfter) const;
    // Whether a decoded picture is frame n: by its hash, or without hashes by
    // its timestamp, and for the target of a request also by the hash the
    // indexing decode gave it where that is known.
    bool IsFrame(const AVFrame& frame, int n, bool target) const;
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

void FrameSource::Impl::Index(const OpenProgress& progress, bool useStored)
{
    identity = IdentityOf(path);
    if (useStored && UseStoredIndex()) {
        if (progress && !progress(1.0))
            throw OpenCancelled();
        return;
    }
    auto opened = std::make_unique<Decoder>(path, threads);
    if (opened->FrameRate() > 0)
        frameRate = opened->FrameRate();
    std::optional<std::vector<FrameInfo>> demuxed = Demux(*opened, progress);
    // Demuxing alone cannot tell damage: the whole file is decoded, and the
    // demuxed index kept only where the decode met none and gave exactly the
    // pictures the packets promised.
    const OpenProgress decodeProgress = !demuxed || !progress ? progress : OpenProgress([&](double f) { return progress(DemuxShare + (1 - DemuxShare) * f); });
    const std::vector<std::int64_t> packetTimestamps = IndexByDecoding(std::move(opened), decodeProgress);
    const auto samePictures = [&] {
        return demuxed->size() == frames.size()
               && std::equal(frames.begin(), frames.end(), demuxed->begin(), [](const FrameInfo& d, const FrameInfo& p) { return d.pts == p.pts; });
    };
    if (demuxed && !damaged && samePictures()) {
        // The decode's hashes stay, so that every frame a request makes is
        // checked to be the picture a decode from the start gives.
        for (std::size_t i = 0; i < frames.size(); ++i)
            (*demuxed)[i].hash = frames[i].hash;
        frames = std::move(*demuxed);
        hashed = false;
        FinishIndex(true);
    } else {
        FinishIndex(Stamped(packetTimestamps));
    }
    StoreTheIndex();
}

// The index stored when the file was opened before, if it still matches the
// file. The decoder is then made at the first request.
bool FrameSource::Impl::UseStoredIndex()
{
    std::string problem;
    std::optional<FileIndex> stored = identity ? LoadIndex(path, *identity, &problem) : std::nullopt;
    TellCacheProblem(problem);
    if (!stored)
        return false;
    frames = std::move(stored->frames);
    hashed = stored->hashed;
    damaged = stored->damaged;
    threads = stored->threads;
    width = stored->width;
    height = stored->height;
    frameRate = stored->frameRate;
    FinishIndex(stored->timestampsUnique);
    indexFromCache = true;
    return true;
}

void FrameSource::Impl::StoreTheIndex()
{
    FileIndex index;
    index.frames = frames;
    index.hashed = hashed;
    index.damaged = damaged;
    index.timestampsUnique = !byTimestamp.empty();
    index.threads = threads;
    index.width = width;
    index.height = height;
    index.frameRate = frameRate;
    std::string problem;
    if (identity)
        StoreIndex(path, *identity, index, &problem);
    TellCacheProblem(problem);
}

void FrameSource::Impl::TellCacheProblem(const std::string& problem)
{
    // Once for the program's run, not at every opening.
    static std::atomic<bool> told{false};
    if (!problem.empty() && !told.exchange(true))
        Tell(problem);
}

void FrameSource::Impl::Tell(const std::string& text)
{
    notice += (notice.empty() ? "" : "\n") + text;
}

// Frame n as demuxing alone tells it, where the container can be trusted:
// the packet with the n-th smallest timestamp among those a decode shows (an
// edit list hides some). Nothing where the file does not qualify: no
// timestamp for a packet, two alike, a first packet that is no key frame, a
// packet the demuxer calls corrupt, a read error. Leaves the demuxer anywhere.
std::optional<std::vector<FrameInfo>> FrameSource::Impl::Demux(Decoder& pass, const OpenProgress& progress)
{
    if (!TrustedContainer(*pass.format()->iformat))
        return std::nullopt;
    std::vector<FrameInfo> shown;
    bool first = true;
    while (const AVPacket* packet = pass.ReadPacket()) {
        if (first && !(packet->flags & AV_PKT_FLAG_KEY))
            return std::nullopt;
        first = false;
        if (packet->flags & AV_PKT_FLAG_CORRUPT || packet->pts == AV_NOPTS_VALUE)
            return std::nullopt;
        if (!(packet->flags & AV_PKT_FLAG_DISCARD))
            shown.push_back(FrameInfo{packet->pts, -1, 0, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        if (progress && (shown.size() & 255) == 0 && !progress(DemuxShare * pass.Progress()))
            throw OpenCancelled();
    }
    if (shown.empty() || pass.damage().readError)
        return std::nullopt;
    std::sort(shown.begin(), shown.end(), [](const FrameInfo& a, const FrameInfo& b) { return a.pts < b.pts; });
    if (std::adjacent_find(shown.begin(), shown.end(), [](const FrameInfo& a, const FrameInfo& b) { return a.pts == b.pts; }) != shown.end())
        return std::nullopt;
    return shown;
}

// Decodes the whole file, recording each frame's timestamp, key flag and
// picture hash: in parts on all cores where the file is large enough, else
// in one pass with frame threads. Where that meets damage, the clip is
// damaged: decoders recover from damage differently depending on where
// they started and how many threads they have, so its frames are the
// pictures of one decode from the start with one thread, exactly as the
// frame stream decodes (frame_stream.h), and only such a decode makes them.
// opened is a decoder just opened on the file, used rather than opening it
// again where it can be. Returns the timestamps of every packet, sorted.
std::vector<std::int64_t> FrameSource::Impl::IndexByDecoding(std::unique_ptr<Decoder> opened, const OpenProgress& progress)
{
    frames.clear();
    std::error_code ec;
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    const int parts = ec ? 1 : IndexParts(bytes);
    // One thread, as the frame stream decodes: frame threads may recover
    // from damage the decoder does not report otherwise than one thread does,
    // and the index's hashes must be the pictures a decode with one thread
    // gives. Requests then check their pictures against them.
    const int firstThreads = 1;
    const bool restarted = opened->Restart(firstThreads);
    if (!restarted)
        opened = std::make_unique<Decoder>(path, firstThreads);
    std::optional<DecodedIndex> decoded = decodesUnalike ? std::nullopt : DecodeForIndex(*opened, path, parts, progress);
    opened.reset();
    if (decoded && decoded->damaged && !restarted) {
        // One part with one thread on a fresh decoder: already the decode a
        // damaged clip is numbered by.
        damaged = true;
        threads = 1;
    } else if (!decoded || decoded->damaged) {
        damaged = true;
        threads = 1;
        // A decoder opened afresh, as the frame stream's is: one that went
        // back to the start may hold demuxer state that damage upsets.
        Decoder fresh(path, threads);
        decoded = DecodeForIndex(fresh, path, 1, progress);
    }
    indexParts = decoded->parts;
    width = decoded->width;
    height = decoded->height;
    frames = std::move(decoded->frames);
    hashed = true;
    if (progress && !progress(1.0))
        throw OpenCancelled();
    // The decoder for the requests is made at the first one.
    decoder.reset();
    nextFrame = -1;
    return std::move(decoded->packetTimestamps);
}

// Frames can be told by their timestamps alone when the container stamps
// every one and no two alike; then decoding far ahead may skip pictures
// that nothing refers to.
bool FrameSource::Impl::Stamped(const std::vector<std::int64_t>& packetTimestamps) const
{
    return std::all_of(frames.begin(), frames.end(), [&](const FrameInfo& f) {
        return f.pts != AV_NOPTS_VALUE && std::binary_search(packetTimestamps.begin(), packetTimestamps.end(), f.pts);
    });
}

// The lookups over frames: by timestamp (where stamped: every frame has a
// timestamp the container gave, and none shares it), by hash, the longest
// key distance.
void FrameSource::Impl::FinishIndex(bool stamped)
{
    int sinceKey = 0;
    for (const FrameInfo& f : frames) {
        sinceKey = f.key ? 0 : sinceKey + 1;
        maxKeyDistance = std::max(maxKeyDistance, sinceKey + 1);
    }
    byTimestamp.clear();
    for (int i = 0; stamped && i < static_cast<int>(frames.size()); ++i)
        byTimestamp.emplace_back(frames[static_cast<std::size_t>(i)].pts, i);
    std::sort(byTimestamp.begin(), byTimestamp.end());
    if (std::adjacent_find(byTimestamp.begin(), byTimestamp.end(), [](const auto& a, const auto& b) { return a.first == b.first; })
        != byTimestamp.end())
        byTimestamp.clear();
    byHash.clear();
    if (hashed) {
        byHash.reserve(frames.size());
        for (int i = 0; i < static_cast<int>(frames.size()); ++i)
            byHash.emplace_back(frames[static_cast<std::size_t>(i)].hash, i);
        std::sort(byHash.begin(), byHash.end());
    }
}

int FrameSource::Impl::KeyAtOrBefore(int n) const
{
    for (int i = n; i >= 0; --i)
        if (frames[static_cast<std::size_t>(i)].key)
            return i;
    return -1;
}

int FrameSource::Impl::Recognise(const AVFrame& frame, int key, int notAfter) const
{
    // Without hashes, by the timestamp alone; a picture shown before the key
    // frame sought to (a leading picture of an open group) may have been
    // decoded without its references, and is not taken for anything.
    if (!hashed) {
        const int index = FrameWithTimestamp(frame.best_effort_timestamp);
        return index >= key ? index : -1;
    }
    // Frames whose picture has this hash; among several, the one with the
    // decoded frame's timestamp. Still ambiguous (a still scene in a file
    // without timestamps): not recognised.
    const std::uint64_t hash = HashPicture(frame);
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

bool FrameSource::Impl::IsFrame(const AVFrame& frame, int n, bool target) const
{
    const FrameInfo& info = frames[static_cast<std::size_t>(n)];
    if (hashed)
        return HashPicture(frame) == info.hash;
    return frame.best_effort_timestamp == info.pts && (!target || info.hash == 0 || HashPicture(frame) == info.hash);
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
        // Without hashes every picture on the way is checked by its
        // timestamp, so that a picture the decoder lost shows at once.
        if ((index == n || !hashed) && !IsFrame(*frame, index, index == n)) {
            nextFrame = -1;
            return false;
        }
        if (index == n) {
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
// refers to are skipped; the frames that do come out are told by their
// timestamps, and the target by its hash or timestamp as always. Where every
// packet's timestamp is known (a demuxed index), skipping goes on up to the
// target's own packet; elsewhere it ends this many frames before the target,
// more than any decoder holds back for reordering.
constexpr int SkipMargin = 16;

bool FrameSource::Impl::ForwardTo(int n, RgbBuffer& out)
{
    if (!byTimestamp.empty() && nextFrame >= 0 && n - nextFrame > (hashed ? 2 * SkipMargin : 1))
        return SkipForwardTo(n, out);
    return DecodeForwardTo(n, out);
}

bool FrameSource::Impl::SkipForwardTo(int n, RgbBuffer& out)
{
    bool skipping = hashed;
    if (hashed)
        decoder->SkipUnreferenced(true);
    else
        decoder->SkipUnreferencedUntil(frames[static_cast<std::size_t>(n)].pts);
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
            if (IsFrame(*frame, n, true)) {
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
    // With a demuxed index, pictures nothing refers to are skipped all the
    // way to the target.
    if (!hashed)
        decoder->SkipUnreferencedUntil(frames[static_cast<std::size_t>(n)].pts);
    // Leading pictures that belong to an earlier group (open GOPs) may come
    // out damaged and match nothing; allow a few groups' worth.
    const int budget = (n - key) + 2 * maxKeyDistance + 16;
    bool found = false;
    for (int tries = 0; tries < budget && !cancel; ++tries) {
        AVFrame* frame = NextDecoded();
        if (!frame)
            break;
        const int index = Recognise(*frame, key, n);
        if (index < 0)
            continue;
        if (index > n)
            break;
        if (index == n) {
            // Recognised by its hash, or by its timestamp and then checked
            // against the hash the indexing decode gave it.
            if (!IsFrame(*frame, n, true))
                break;
            converter.Convert(*frame, n, path, out);
            found = true;
            break;
        }
        if (hashed) {
            nextFrame = index + 1;
            return ForwardTo(n, out);
        }
    }
    if (!hashed)
        decoder->SkipUnreferenced(false);
    nextFrame = found ? n + 1 : -1;
    return found;
}

// Frame n into out: decoding on where no key frame lies between, else from
// the nearest key frames before it, else from the start. False only when
// cancelled.
bool FrameSource::Impl::Produce(int n, RgbBuffer& out)
{
    if (damaged)
        return ProduceInOrder(n, out);
    if (!decoder) {
        decoder = std::make_unique<Decoder>(path, threads);
        nextFrame = 0;
    }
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
    decoder = std::make_unique<Decoder>(path, threads);
    nextFrame = 0;
    if (DecodeForwardTo(n, out))
        return true;
    if (cancel)
        return false;
    throw NotAsIndexed("Frame " + std::to_string(n) + " of '" + FileName(path) + "' could not be decoded again as it was when the file was opened.");
}

// Frame n of a damaged clip: the decoder goes on to it from where it is, or
// starts again from the beginning for a frame already passed. False only
// when cancelled.
bool FrameSource::Impl::ProduceInOrder(int n, RgbBuffer& out)
{
    if (!decoder || nextFrame < 0 || nextFrame > n) {
        if (decoder)
            ++restarts;
        decoder = std::make_unique<Decoder>(path, 1);
        nextFrame = 0;
    }
    if (DecodeForwardTo(n, out))
        return true;
    if (cancel)
        return false;
    throw NotAsIndexed("Frame " + std::to_string(n) + " of '" + FileName(path)
                       + "' is damaged and did not decode as it did when the file was opened, so it cannot be compared.");
}

void FrameSource::Impl::IndexAgain()
{
    RemoveIndex(path);
    frames.clear();
    hashed = true;
    damaged = false;
    threads = AllCores;
    maxKeyDistance = 1;
    indexFromCache = false;
    indexParts = 0;
    decoder.reset();
    nextFrame = -1;
    Index({}, false);
    Tell("The index of '" + FileName(path) + "' kept from an earlier opening did not match the file, which was replaced; the file was indexed "
         "again and now has " + std::to_string(frames.size()) + " frames.");
}

void FrameSource::Impl::IndexAsDamaged()
{
    RemoveIndex(path);
    frames.clear();
    decodesUnalike = true;
    maxKeyDistance = 1;
    indexParts = 0;
    decoder.reset();
    nextFrame = -1;
    Index({}, false);
    Tell("'" + FileName(path) + "' decodes differently from one time to the next (it is damaged): its frames are now those of one decode "
         "from its start, as kalvimo-compare reads it, and it has " + std::to_string(frames.size()) + " frames.");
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
            spare.Give(std::move(ready.front()));
            ready.pop_front();
        }
        spare.Give(std::move(front));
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
        spare.Give(std::move(b));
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
            spare.Give(std::move(b));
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
        RgbBuffer buffer = spare.Take();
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
            spare.Give(std::move(buffer));
            if (!made)
                planned = -1;
        }
        working = -1;
        worker.Notify();
    }
}

FrameView FrameSource::Impl::Frame(int n)
{
    if (n < 0 || n >= static_cast<int>(frames.size()))
        throw MediaError("Frame " + std::to_string(n) + " is outside '" + FileName(path) + "', which has " + std::to_string(frames.size())
                         + " frames.");
    if (front.index == n)
        return front.picture;
    const bool readAhead = TakeReadAhead(n);
    if (!readAhead) {
        // Frame n is converted into the front picture itself: until that
        // has succeeded, the front picture is no frame at all.
        front.index = -1;
        // A frame that does not decode as indexed: an index kept from an
        // earlier opening of another file at this path (one alike in size,
        // time and ends) is made again; a file that decodes unalike is
        // indexed as damaged. Each at most once; a damaged clip's frame that
        // still does not come out as indexed is an error.
        for (;;) {
            try {
                Produce(n, front);
                break;
            } catch (const NotAsIndexed&) {
                if (indexFromCache) {
                    IndexAgain();
                } else if (!damaged) {
                    IndexAsDamaged();
                } else {
                    throw;
                }
                if (n >= static_cast<int>(frames.size()))
                    throw MediaError("Frame " + std::to_string(n) + " is outside '" + FileName(path) + "', which now has "
                                     + std::to_string(frames.size()) + " frames.");
                lastRequest = -1;
            }
        }
    }
    PlanReadAhead(n, readAhead);
    return front.picture;
}

FrameSource::FrameSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameSource::~FrameSource() = default;

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& path, const OpenProgress& progress)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->Index(progress, true);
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

FrameView FrameSource::Frame(int n)
{
    return m_impl->Frame(n);
}

std::string FrameSource::TakeNotice()
{
    return std::exchange(m_impl->notice, std::string());
}

SourceStatistics FrameSource::Statistics() const
{
    return SourceStatistics{m_impl->framesDecoded.load(), m_impl->seeks.load(), m_impl->restarts.load(), m_impl->indexFromCache,
                            m_impl->indexParts};
}

} // namespace kalvimo::media
