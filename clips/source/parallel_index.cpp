#include "parallel_index.h"
#include "enum_field.h"

#include "decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace kalvimo::media {
namespace {

constexpr std::int64_t MinPartBytes = 128 * 1024;
// Pictures after its first key frame within which a part's agreement with
// the part before must begin.
constexpr int MaxJoinLag = 64;
// The frames of a part, from its first key frame on, that an agreement with
// the part before can lie in.
constexpr int JoinWindow = MaxJoinLag + JoinRun;
constexpr int MaxParts = 4;

std::int64_t DamageCount(const Decoder::Damage& damage)
{
    return damage.packets + damage.pictures + damage.errors + (damage.readError != 0 ? 1 : 0);
}

// One part's decode. Its own thread writes everything below; the others read
// it under the shared lock.
struct Part {
    // Where the part begins: a timestamp in the stream's time base and a byte
    // position (the decoder's seek picks whichever the container seeks by);
    // set once its decoder is open.
    std::int64_t startPts = AV_NOPTS_VALUE;
    std::int64_t startPos = 0;
    double startShare = 0, share = 1; // of the file: where it begins, its length
    std::int64_t position = -1;       // of the last packet sent to its decoder

    std::vector<IndexedFrame> frames;
    std::vector<std::int64_t> damageAt; // the decoder's damage count as each frame came out
    // Key packets in order: byte position (of the last packet before that had
    // one) and timestamp.
    std::vector<std::pair<std::int64_t, std::int64_t>> keyPackets;
    std::vector<std::int64_t> packetTimestamps;
    // Its first JoinWindow frames from its first key frame on, by timestamp
    // and by picture hash; -1 where two frames share one.
    std::unordered_map<std::int64_t, int> byPts;
    std::unordered_map<std::uint64_t, int> byHash;
    int firstKey = -1;
    // Where it had read to when its first key frame came out.
    std::int64_t firstKeyRead = -1;
    // Frames the decoder itself called key frames (those the demuxer's key
    // packets stand for); frames.key also counts every intra picture.
    std::vector<bool> decoderKey;

    // Joined: frames [0, joinAt] are followed by the next part's frames from
    // nextFrom on; the next part's first agreeing frame is nextAgrees.
    int joinAt = -1, nextFrom = -1, nextAgrees = -1;
    std::int64_t finalDamage = 0;
    bool done = false, failed = false;
    // The part before decoded to the end: nothing of this part can be used.
    bool abandoned = false;
    double progress = 0; // of its own length, 0..1
};

class PartedDecode {
public:
    PartedDecode(std::string path, int parts, bool keepDamage)
        : m_path(std::move(path)), m_parts(static_cast<std::size_t>(parts)), m_keepDamage(keepDamage)
    {
    }

    std::optional<DecodedIndex> Run(Decoder& first, const OpenProgress& progress);

private:
    void Decode(std::size_t p, Decoder& decoder, const OpenProgress& progress);
    void DecodeFrom(std::size_t p);
    // Whether frame (pts, hash) of part p is the next part's frame that
    // continues the run; updates the run. Called with the lock held.
    bool Agrees(std::size_t p, std::unique_lock<std::mutex>& lock, const OpenProgress& progress, const IndexedFrame& frame, int& run,
                int& lastMatch);
    bool ReportProgress(const OpenProgress& progress);
    std::optional<DecodedIndex> Assemble();

    std::string m_path;
    std::vector<Part> m_parts;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_cancel{false};
    int m_width = 0, m_height = 0;
    // One part with one thread: its decode, damage and all, is what the file holds.
    bool m_keepDamage = false;
    bool m_noTimestamps = false; // the container's timestamps are made up (elementary streams)
    std::int64_t m_bytes = -1;                                    // the file's size
    std::int64_t m_start = 0, m_duration = AV_NOPTS_VALUE;        // the stream's, in its time base
};

bool PartedDecode::ReportProgress(const OpenProgress& progress)
{
    if (!progress)
        return true;
    double sum = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const Part& part : m_parts)
            sum += part.share * (part.done && !part.failed ? 1.0 : part.progress);
    }
    return progress(std::min(sum, 1.0));
}

bool PartedDecode::Agrees(std::size_t p, std::unique_lock<std::mutex>& lock, const OpenProgress& progress, const IndexedFrame& frame, int& run,
                          int& lastMatch)
{
    const Part& next = m_parts[p + 1];
    const Part& self = m_parts[p];
    const auto waitForNext = [&] {
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
        lock.unlock();
        if (progress && !ReportProgress(progress))
            m_cancel = true;
        lock.lock();
    };
    // Where the next part has not found its first key frame yet but is still
    // behind this one in the file, it is doing this part's work: wait.
    while (!next.done && !m_cancel && !self.abandoned && next.firstKey < 0 && next.position < self.position)
        waitForNext();
    // Only where this part has read as far as the next one had when its
    // first key frame came out: this part's pictures are then the next
    // part's first ones, give or take the decoders' reordering. A file may
    // hold the same pictures twice (a clip joined to itself, a looped
    // sequence, timestamps that start again), and only the place tells those
    // apart.
    if (next.firstKey < 0 || self.position < next.firstKeyRead) {
        run = 0;
        return false;
    }
    // The next part's first pictures, which any agreement lies in, must be
    // there to compare with.
    while (!next.done && !m_cancel && !self.abandoned && next.frames.size() < static_cast<std::size_t>(next.firstKey + JoinWindow))
        waitForNext();
    // The same timestamp and picture; where the container has no timestamps
    // of its own (elementary streams, whose timestamps are counted afresh
    // after a seek), the same picture where no other among the next part's
    // first pictures is alike. A timestamp that disagrees is never
    // overruled by the picture.
    int j = -1;
    if (!m_noTimestamps && frame.pts != AV_NOPTS_VALUE) {
        const auto it = next.byPts.find(frame.pts);
        if (it != next.byPts.end() && it->second >= 0 && next.frames[static_cast<std::size_t>(it->second)].hash == frame.hash)
            j = it->second;
    } else {
        const auto it = next.byHash.find(frame.hash);
        if (it != next.byHash.end())
            j = it->second;
    }
    if (j < 0) {
        run = 0;
        return false;
    }
    if (run > 0 && j == lastMatch + 1) {
        ++run;
    } else {
        // A run starts among the next part's first pictures, which are those
        // around where it began; a match far beyond is the same picture
        // elsewhere in the file.
        if (j > next.firstKey + MaxJoinLag) {
            run = 0;
            return false;
        }
        run = 1;
    }
    lastMatch = j;
    return true;
}

void PartedDecode::Decode(std::size_t p, Decoder& decoder, const OpenProgress& progress)
{
    Part& part = m_parts[p];
    const bool last = p + 1 == m_parts.size();
    std::int64_t lastPosition = -1;
    decoder.onPacket = [&](const AVPacket& packet) {
        if (packet.pos >= 0)
            lastPosition = packet.pos;
        std::lock_guard lock(m_mutex);
        part.position = lastPosition;
        if (packet.flags & AV_PKT_FLAG_KEY)
            part.keyPackets.emplace_back(lastPosition, packet.pts);
        part.packetTimestamps.push_back(packet.pts);
    };
    int run = 0, lastMatch = -1;
    while (!m_cancel) {
        AVFrame* frame = decoder.Next();
        if (!frame)
            break;
        const bool key = frame->key_frame != 0 || RawValue(frame->pict_type) == AV_PICTURE_TYPE_I;
        const IndexedFrame info{frame->best_effort_timestamp, -1, HashPicture(*frame), key};
        std::unique_lock lock(m_mutex);
        if (part.abandoned)
            break;
        const int index = static_cast<int>(part.frames.size());
        if (index == 0 && p == 0) {
            m_width = frame->width;
            m_height = frame->height;
        }
        part.frames.push_back(info);
        part.damageAt.push_back(DamageCount(decoder.damage()));
        // A part's pictures count from the first one the decoder itself calls
        // a key frame: in H.264 and HEVC an intra picture that is no IDR or
        // recovery point may be followed by pictures that refer to pictures
        // before it, which this part never decoded.
        part.decoderKey.push_back(frame->key_frame != 0);
        if (part.firstKey < 0 && frame->key_frame != 0) {
            part.firstKey = index;
            part.firstKeyRead = part.position;
        }
        if (part.firstKey >= 0 && index < part.firstKey + JoinWindow) {
            if (info.pts != AV_NOPTS_VALUE) {
                const auto [it, inserted] = part.byPts.emplace(info.pts, index);
                if (!inserted)
                    it->second = -1;
            }
            const auto [it, inserted] = part.byHash.emplace(info.hash, index);
            if (!inserted)
                it->second = -1;
        }
        if (m_bytes > 0)
            part.progress = std::clamp((static_cast<double>(part.position) / static_cast<double>(m_bytes) - part.startShare) / part.share, 0.0, 1.0);
        m_changed.notify_all();
        if (!last && Agrees(p, lock, progress, info, run, lastMatch) && run >= JoinRun) {
            part.joinAt = index;
            part.nextFrom = lastMatch + 1;
            part.nextAgrees = lastMatch - JoinRun + 1;
            break;
        }
        lock.unlock();
        if (progress && (index & 7) == 0 && !ReportProgress(progress))
            m_cancel = true;
    }
    decoder.onPacket = nullptr;
    std::lock_guard lock(m_mutex);
    part.finalDamage = DamageCount(decoder.damage());
    part.done = true;
    if (part.joinAt < 0)
        for (std::size_t q = p + 1; q < m_parts.size(); ++q)
            m_parts[q].abandoned = true;
    m_changed.notify_all();
}

void PartedDecode::DecodeFrom(std::size_t p)
{
    Part& part = m_parts[p];
    try {
        Decoder decoder(m_path, 1);
        // The first part got going while this one opened: the rest of the
        // file is shared out from where the first part has got to.
        {
            std::lock_guard lock(m_mutex);
            const double headStart = m_bytes > 0 ? std::clamp(static_cast<double>(m_parts[0].position) / static_cast<double>(m_bytes), 0.0, 0.5) : 0;
            const double parts = static_cast<double>(m_parts.size());
            part.share = (1 - headStart) / parts;
            part.startShare = headStart + static_cast<double>(p) * part.share;
            part.startPos = m_bytes > 0 ? static_cast<std::int64_t>(static_cast<double>(m_bytes) * part.startShare) : -1;
            if (p == 1)
                m_parts[0].share = part.startShare;
            if (m_duration != AV_NOPTS_VALUE)
                part.startPts = m_start + static_cast<std::int64_t>(static_cast<double>(m_duration) * part.startShare);
        }
        // Where the container seeks by bytes, from the last key frame before
        // the part's share begins (seeking to the share itself, the decode
        // would begin at the next key frame, up to a group of pictures
        // later, and the part before would decode that stretch alone); but
        // not from further back than half a share, or the two would decode
        // the same stretch.
        std::int64_t pos = part.startPos;
        if (decoder.SeeksByBytes() && pos > 0) {
            const auto notBefore = pos - static_cast<std::int64_t>(static_cast<double>(m_bytes) * part.share / 2);
            const std::int64_t key = decoder.KeyPacketAtOrBefore(pos, std::max<std::int64_t>(notBefore, 1));
            if (key >= 0)
                pos = key;
        }
        if (decoder.Seek(part.startPts, pos)) {
            Decode(p, decoder, {});
            return;
        }
    } catch (...) {
        // A part that cannot start leaves its stretch to the part before.
    }
    std::lock_guard lock(m_mutex);
    part.failed = true;
    part.done = true;
    m_changed.notify_all();
}

std::optional<DecodedIndex> PartedDecode::Run(Decoder& first, const OpenProgress& progress)
{
    m_bytes = first.format()->pb ? avio_size(first.format()->pb) : -1;
    // A file whose length can only be guessed from its bit rate has no
    // timestamps of its own (elementary streams): the demuxer counts them.
    m_noTimestamps = first.format()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const AVStream* stream = first.stream();
    m_start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    m_duration = stream->duration;
    if (m_duration == AV_NOPTS_VALUE || m_duration <= 0) {
        const AVFormatContext* format = first.format();
        m_duration = format->duration > 0 ? av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base) : AV_NOPTS_VALUE;
    }
    // Until the others have opened, the first part has the whole file.
    m_parts[0].share = 1;

    std::vector<std::thread> threads;
    struct Joiner {
        PartedDecode& decode;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            decode.m_cancel = true;
            for (std::thread& t : threads)
                t.join();
        }
    } joiner{*this, threads};
    for (std::size_t p = 1; p < m_parts.size(); ++p) {
        try {
            threads.emplace_back([this, p] { DecodeFrom(p); });
        } catch (const std::system_error&) {
            // No thread to be had: the parts before decode this one's stretch.
            std::lock_guard lock(m_mutex);
            m_parts[p].failed = true;
            m_parts[p].done = true;
        }
    }

    Decode(0, first, progress);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_cancel || std::all_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part.done; }))
                break;
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (!ReportProgress(progress))
            m_cancel = true;
    }
    if (m_cancel)
        throw OpenCancelled();
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    return Assemble();
}

// Key frames' packet positions: the frames the decoder called key frames,
// matched in order to the key packets the part's decoder was sent and
// checked by timestamp where there is one; where one does not match, or a
// part that decoded to the end was sent key packets that gave no key frame,
// the part gives no positions (its key frames are then sought by
// timestamp). Intra pictures the demuxer does not mark get none.
std::vector<std::int64_t> KeyPositions(const Part& part)
{
    std::vector<std::int64_t> positions(part.frames.size(), -1);
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < part.frames.size(); ++i) {
        const IndexedFrame& f = part.frames[i];
        if (!part.decoderKey[i])
            continue;
        if (ordinal >= part.keyPackets.size())
            return std::vector<std::int64_t>(part.frames.size(), -1);
        const auto [position, pts] = part.keyPackets[ordinal++];
        if (pts != AV_NOPTS_VALUE && pts != f.pts)
            return std::vector<std::int64_t>(part.frames.size(), -1);
        positions[i] = position;
    }
    if (part.joinAt < 0 && ordinal != part.keyPackets.size())
        return std::vector<std::int64_t>(part.frames.size(), -1);
    return positions;
}

std::optional<DecodedIndex> PartedDecode::Assemble()
{
    DecodedIndex index;
    index.width = m_width;
    index.height = m_height;
    index.parts = 0;
    std::size_t from = 0;
    for (std::size_t p = 0; p < m_parts.size(); ++p) {
        const Part& part = m_parts[p];
        // A part that broke off (out of memory) may have stopped short.
        if (part.failed)
            return std::nullopt;
        // The part's own damage counts from its first frame that agreed with
        // the part before; what came before that, the part before decoded.
        const std::int64_t damageBefore = p == 0 ? 0 : part.damageAt[static_cast<std::size_t>(m_parts[p - 1].nextAgrees)];
        if (part.finalDamage != damageBefore) {
            if (!m_keepDamage)
                return std::nullopt;
            index.damaged = true;
        }
        const std::size_t end = part.joinAt >= 0 ? static_cast<std::size_t>(part.joinAt) + 1 : part.frames.size();
        if (from > end)
            return std::nullopt;
        const std::vector<std::int64_t> positions = KeyPositions(part);
        for (std::size_t i = from; i < end; ++i) {
            IndexedFrame f = part.frames[i];
            f.pos = positions[i];
            index.frames.push_back(f);
        }
        index.packetTimestamps.insert(index.packetTimestamps.end(), part.packetTimestamps.begin(), part.packetTimestamps.end());
        ++index.parts;
        if (part.joinAt < 0)
            break;
        from = static_cast<std::size_t>(part.nextFrom);
    }
    std::sort(index.packetTimestamps.begin(), index.packetTimestamps.end());
    if (index.frames.empty())
        throw MediaError("The file '" + FileName(m_path) + "' holds no video frame that can be decoded.");
    return index;
}

} // namespace

int IndexParts(std::int64_t fileBytes)
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const std::int64_t bySize = fileBytes / MinPartBytes;
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(cores, bySize), 1, MaxParts));
}

std::optional<DecodedIndex> DecodeForIndex(Decoder& first, const std::string& path, int parts, const OpenProgress& progress)
{
    PartedDecode decode(path, parts, parts == 1 && first.Threads() == 1);
    return decode.Run(first, progress);
}

} // namespace kalvimo::media
