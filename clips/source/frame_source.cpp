#include "frame_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

namespace kalvimo::media {
namespace {

// Pictures larger than this are refused before anything of their size is
// allocated: 8192 x 8192 covers 8K video.
constexpr std::int64_t MaxPixels = std::int64_t{8192} * 8192;
constexpr int MaxDimension = 16384;

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct AvFreer {
    void operator()(void* p) const { av_free(p); }
};

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string FileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// What the opening pass learns about one output frame.
struct FrameInfo {
    std::int64_t pts;     // best-effort timestamp, stream time base; AV_NOPTS_VALUE if none
    std::int64_t pos;     // key frames: byte position of the frame's packet, -1 if unknown
    std::uint64_t hash;   // of the decoded picture, before conversion
    bool key;
};

// A fast 64-bit fingerprint of bytes, four independent lanes wide so that it
// runs at memory speed (a decoded 352 x 288 picture in about 10 us). Not
// cryptographic: it tells the pictures of one file apart.
class PictureHasher {
public:
    void Add(const std::uint8_t* bytes, std::size_t size)
    {
        m_length += size;
        for (; size >= 32; bytes += 32, size -= 32)
            for (int lane = 0; lane < 4; ++lane)
                m_lanes[lane] = Mix(m_lanes[lane], Load(bytes + 8 * lane));
        // Fewer than 32 bytes left: up to three whole words, then the rest.
        for (int lane = 0; lane < 3 && size >= 8; ++lane, bytes += 8, size -= 8)
            m_lanes[lane] = Mix(m_lanes[lane], Load(bytes));
        if (size > 0) {
            std::uint64_t tail = 0;
            std::memcpy(&tail, bytes, size);
            m_lanes[3] = Mix(m_lanes[3], tail ^ (std::uint64_t{size} << 59));
        }
    }

    std::uint64_t Finish() const
    {
        std::uint64_t h = m_length;
        for (std::uint64_t lane : m_lanes)
            h = Mix(h, lane);
        h ^= h >> 31;
        h *= 0xd6e8feb86659fd93ull;
        return h ^ (h >> 32);
    }

private:
    static std::uint64_t Load(const std::uint8_t* p)
    {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static std::uint64_t Mix(std::uint64_t lane, std::uint64_t word)
    {
        lane = (lane ^ word) * 0x9e3779b97f4a7c15ull;
        return lane ^ (lane >> 29);
    }

    std::uint64_t m_lanes[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
    std::uint64_t m_length = 0;
};

// The visible bytes of every plane (not the row padding, which decoders leave
// as they like), with the picture's size and format.
std::uint64_t HashPicture(const AVFrame& frame)
{
    PictureHasher hasher;
    const std::int32_t shape[3] = {frame.width, frame.height, frame.format};
    hasher.Add(reinterpret_cast<const std::uint8_t*>(shape), sizeof shape);
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        const int rowBytes = av_image_get_linesize(format, frame.width, p);
        const bool chroma = (p == 1 || p == 2) && desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        if (rowBytes <= 0 || !frame.data[p])
            continue;
        for (int y = 0; y < rows; ++y)
            hasher.Add(frame.data[p] + static_cast<std::ptrdiff_t>(y) * frame.linesize[p], static_cast<std::size_t>(rowBytes));
    }
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_PAL) && frame.data[1])
        hasher.Add(frame.data[1], AVPALETTE_SIZE);
    return hasher.Finish();
}

// One demuxer and decoder reading the file's best video stream in order.
class Decoder {
public:
    explicit Decoder(const std::string& path)
    {
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            throw MediaError("The file '" + FileName(path) + "' does not exist or cannot be reached.");
        if (std::filesystem::is_directory(status))
            throw MediaError("'" + FileName(path) + "' is a folder, not a video file.");
        if (!std::filesystem::is_regular_file(status))
            throw MediaError("'" + FileName(path) + "' is not a regular file.");
        if (std::filesystem::file_size(path, ec) == 0)
            throw MediaError("The file '" + FileName(path) + "' is empty.");

        AVFormatContext* format = nullptr;
        int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (r < 0)
            throw MediaError("Cannot open '" + FileName(path) + "' as a video file (" + ErrorText(r) + ").");
        m_format.reset(format);
        r = avformat_find_stream_info(m_format.get(), nullptr);
        if (r < 0)
            throw MediaError("Cannot read '" + FileName(path) + "' (" + ErrorText(r) + ").");

        const AVCodec* codec = nullptr;
        m_streamIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_streamIndex == AVERROR_STREAM_NOT_FOUND)
            throw MediaError("The file '" + FileName(path) + "' holds no video stream.");
        if (m_streamIndex < 0 || !codec)
            throw MediaError("The video of '" + FileName(path) + "' is in a format this program cannot decode.");
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (static_cast<int>(i) != m_streamIndex)
                m_format->streams[i]->discard = AVDISCARD_ALL;

        const AVCodecParameters* par = stream()->codecpar;
        if (par->width > MaxDimension || par->height > MaxDimension
            || std::int64_t{par->width} * par->height > MaxPixels)
            throw MediaError("The video of '" + FileName(path) + "' claims a frame size of " + std::to_string(par->width) + " x "
                             + std::to_string(par->height) + " pixels, larger than this program handles.");

        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec)
            throw MediaError("Out of memory while opening '" + FileName(path) + "'.");
        avcodec_parameters_to_context(m_codec.get(), par);
        m_codec->pkt_timebase = stream()->time_base;
        // One thread: the frames a decode outputs, even of a damaged file, must
        // be the same in the opening pass and in every later access.
        m_codec->thread_count = 1;
        m_codec->max_pixels = MaxPixels;
        r = avcodec_open2(m_codec.get(), codec, nullptr);
        if (r < 0)
            throw MediaError("Cannot decode the video of '" + FileName(path) + "' (" + ErrorText(r) + ").");

        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!m_packet || !m_frame)
            throw MediaError("Out of memory while opening '" + FileName(path) + "'.");
    }

    AVStream* stream() const { return m_format->streams[m_streamIndex]; }

    // Sees every packet of the stream before the decoder does.
    std::function<void(const AVPacket&)> onPacket;
    AVFormatContext* format() const { return m_format.get(); }

    // The next decoded picture, or nullptr at the end of the stream. Damaged
    // packets are skipped and read errors end the stream, as a plain decode
    // of the file does.
    AVFrame* Next()
    {
        for (;;) {
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == 0) {
                if (m_frame->width > MaxDimension || m_frame->height > MaxDimension)
                    continue;
                return m_frame.get();
            }
            if (received == AVERROR_EOF || m_draining)
                return nullptr;
            if (received != AVERROR(EAGAIN))
                continue;

            int read = av_read_frame(m_format.get(), m_packet.get());
            for (int retries = 0; read == AVERROR(EAGAIN) && retries < 100; ++retries)
                read = av_read_frame(m_format.get(), m_packet.get());
            if (read < 0) {
                avcodec_send_packet(m_codec.get(), nullptr);
                m_draining = true;
                continue;
            }
            if (m_packet->stream_index == m_streamIndex) {
                if (onPacket)
                    onPacket(*m_packet);
                avcodec_send_packet(m_codec.get(), m_packet.get());
            }
            av_packet_unref(m_packet.get());
        }
    }

    // Seeks to a key frame given by its timestamp and the byte position of its
    // packet, and resets the decoder. Containers with an index of their own
    // seek best by timestamp; program and transport streams have none, and a
    // timestamp seek there is a search that lands loosely, so they go to the
    // byte position. False if no seek worked.
    bool Seek(std::int64_t pts, std::int64_t pos)
    {
        const AVInputFormat* input = m_format->iformat;
        const bool byteSeekable = pos >= 0 && !(input->flags & AVFMT_NO_BYTE_SEEK);
        const bool preferBytes = byteSeekable && !input->read_seek && !input->read_seek2;
        int r = -1;
        if (preferBytes)
            r = av_seek_frame(m_format.get(), m_streamIndex, pos, AVSEEK_FLAG_BYTE);
        if (r < 0 && pts != AV_NOPTS_VALUE)
            r = av_seek_frame(m_format.get(), m_streamIndex, pts, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && byteSeekable && !preferBytes)
            r = av_seek_frame(m_format.get(), m_streamIndex, pos, AVSEEK_FLAG_BYTE);
        avcodec_flush_buffers(m_codec.get());
        m_draining = false;
        return r >= 0;
    }

    // Read position as a share of the file, for progress.
    double Progress() const
    {
        AVIOContext* io = m_format->pb;
        if (!io)
            return 0;
        const std::int64_t size = avio_size(io);
        return size > 0 ? std::clamp(static_cast<double>(avio_tell(io)) / static_cast<double>(size), 0.0, 1.0) : 0.0;
    }

private:
    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    std::unique_ptr<AVPacket, PacketFreer> m_packet;
    std::unique_ptr<AVFrame, FrameFreer> m_frame;
    int m_streamIndex = -1;
    bool m_draining = false;
};

// The deprecated full-range formats, as their plain forms plus a range flag.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

} // namespace

// A converted picture and the frame it holds.
struct RgbBuffer {
    std::unique_ptr<std::uint8_t, AvFreer> bits;
    Picture picture;
    int index = -1;
};

struct FrameSource::Impl {
    ~Impl();

    std::string path;
    std::vector<FrameInfo> frames;
    // (hash, frame index) sorted, to find which frames a decoded picture can be.
    std::vector<std::pair<std::uint64_t, int>> byHash;
    int width = 0, height = 0;
    double frameRate = 25;
    int maxKeyDistance = 1;

    // The decoder and everything below it are used by one thread at a time:
    // the caller, or the read-ahead worker while it holds a job.
    std::unique_ptr<Decoder> decoder;
    int nextFrame = 0; // index of the frame the decoder outputs next; -1 if unknown
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    RgbBuffer front; // the picture last returned; the caller reads it until the next request

    std::atomic<std::int64_t> framesDecoded{0}, seeks{0}, restarts{0};

    // Read-ahead: a worker decodes the frames that the requests' stride
    // predicts (the next frames while playing, n + 50, n + 100 in a
    // comparison with step 50) a few ahead, so decoding and conversion
    // overlap with whatever the caller does with its pictures.
    static constexpr int ReadAheadDepth = 3;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<RgbBuffer> ready;  // made ahead, in order     (guarded by mutex)
    std::vector<RgbBuffer> spare; // buffers to reuse         (guarded)
    int planned = -1;             // next frame to make ahead (guarded)
    int stride = 0;               //                          (guarded)
    int working = -1;             // frame being made ahead   (guarded)
    unsigned plan = 0;            // counts new plans; work of an older one is dropped (guarded)
    bool busy = false;            //                          (guarded)
    bool quit = false;            //                          (guarded)
    std::atomic<bool> cancel{false};
    int lastRequest = -1;

    void Index(const OpenProgress& progress);
    Picture Frame(int n);
    bool Produce(int n, RgbBuffer& out);
    bool TrySeekAndDecode(int key, int n, RgbBuffer& out);
    bool DecodeForwardTo(int n, RgbBuffer& out);
    void Convert(const AVFrame& frame, int index, RgbBuffer& out);
    int KeyAtOrBefore(int n) const;
    int Recognise(const AVFrame& frame, std::uint64_t hash, int notAfter) const;
    bool TakeReadAhead(int n);
    void PlanReadAhead(int n, bool continuing);
    void WorkerLoop();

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
    if (worker.joinable()) {
        {
            std::lock_guard lock(mutex);
            quit = true;
            cancel = true;
        }
        changed.notify_all();
        worker.join();
    }
}

void FrameSource::Impl::Index(const OpenProgress& progress)
{
    Decoder pass(path);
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
    pass.onPacket = [&](const AVPacket& packet) {
        if (packet.pos >= 0)
            lastPosition = packet.pos;
        if (packet.flags & AV_PKT_FLAG_KEY)
            keyPacketPositions.push_back(lastPosition);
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

    byHash.reserve(frames.size());
    for (int i = 0; i < static_cast<int>(frames.size()); ++i)
        byHash.emplace_back(frames[static_cast<std::size_t>(i)].hash, i);
    std::sort(byHash.begin(), byHash.end());

    decoder = std::make_unique<Decoder>(path);
    nextFrame = 0;
}

int FrameSource::Impl::KeyAtOrBefore(int n) const
{
    for (int i = n; i >= 0; --i)
        if (frames[static_cast<std::size_t>(i)].key)
            return i;
    return -1;
}

void FrameSource::Impl::Convert(const AVFrame& frame, int index, RgbBuffer& out)
{
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame.format), fullRange);
    // Accurate rounding on the bit-exact C path: the same pixels on every
    // machine, whatever its SIMD, so the measures are the same too.
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height, format, frame.width, frame.height,
                                      AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
    if (!scaler)
        throw MediaError("Frame " + std::to_string(index) + " of '" + FileName(path) + "' has a picture format that cannot be converted.");
    int colourSpace = frame.colorspace;
    if (colourSpace == AVCOL_SPC_UNSPECIFIED || colourSpace == AVCOL_SPC_RGB)
        colourSpace = frame.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colourSpace), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);

    const std::ptrdiff_t stride = (static_cast<std::ptrdiff_t>(frame.width) * 4 + 63) & ~std::ptrdiff_t{63};
    if (!out.bits || out.picture.width != frame.width || out.picture.height != frame.height) {
        out.index = -1;
        out.bits.reset(static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame.height))));
        if (!out.bits)
            throw MediaError("Out of memory for frame " + std::to_string(index) + " of '" + FileName(path) + "'.");
    }
    std::uint8_t* dst[4] = {out.bits.get(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride);
    out.picture = Picture{out.bits.get(), stride, frame.width, frame.height};
    out.index = index;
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
            Convert(*frame, n, out);
            return true;
        }
    }
    return false;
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
            Convert(*frame, n, out);
            return true;
        }
        return DecodeForwardTo(n, out);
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
        if (DecodeForwardTo(n, out))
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
    decoder = std::make_unique<Decoder>(path);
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
    std::unique_lock lock(mutex);
    const auto inReady = [&] { return std::any_of(ready.begin(), ready.end(), [n](const RgbBuffer& b) { return b.index == n; }); };
    if (!inReady() && working == n)
        changed.wait(lock, [&] { return working != n; });
    if (inReady()) {
        while (ready.front().index != n) {
            spare.push_back(std::move(ready.front()));
            ready.pop_front();
        }
        spare.push_back(std::move(front));
        front = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
        return true;
    }
    planned = -1;
    ++plan;
    if (busy)
        cancel = true;
    changed.wait(lock, [&] { return !busy; });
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
        std::lock_guard lock(mutex);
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
    if (!worker.joinable())
        worker = std::thread([this] { WorkerLoop(); });
    changed.notify_all();
}

void FrameSource::Impl::WorkerLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return quit || (planned >= 0 && static_cast<int>(ready.size()) < ReadAheadDepth); });
        if (quit)
            return;
        const int n = planned;
        const unsigned madeFor = plan;
        planned = n + stride < static_cast<int>(frames.size()) ? n + stride : -1;
        working = n;
        busy = true;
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
        busy = false;
        changed.notify_all();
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
    // Damaged files and seeks make the decoders chatty; keep the terminal quiet.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quiet;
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
