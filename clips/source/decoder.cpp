#include "decoder.h"

#include "cpu_level.h"
#include "picture_memory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace kalvimo::media {

// The pictures a decoder decodes into, as FFmpeg's default buffers lay them
// out (the same aligned dimensions, line sizes and slack past each plane,
// zeroed when first allocated, pooled for reuse), but all planes of a
// picture in one block of picture memory. A 1080p picture's first writes
// then fault about 300 pages instead of 800: the decoders' pools are most of
// the page faults of a comparison, and the decoding thread of the slowest
// clip, which sets the pace, takes its own.
class DecodedPictures {
public:
    ~DecodedPictures() { av_buffer_pool_uninit(&m_pool); }

    // AVCodecContext::get_buffer2, with the context's opaque pointing to the
    // pool. Frame threads may call it from several threads.
    static int Get(AVCodecContext* codec, AVFrame* frame, int flags)
    {
        auto* self = static_cast<DecodedPictures*>(codec->opaque);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        // A palette, hardware frames or a codec that draws its own way:
        // FFmpeg's own buffers.
        if (!self || !desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) || codec->hw_frames_ctx ||
            !(codec->codec->capabilities & AV_CODEC_CAP_DR1) || frame->width <= 0 || frame->height <= 0)
            return avcodec_default_get_buffer2(codec, frame, flags);
        return self->Fill(codec, frame);
    }

    // Some decoders (HEVC's) meet damage without refusing a packet or
    // marking a picture: they say so in the log and conceal. Counts the
    // errors logged by any codec context decoding into a pool, from any of
    // its frame threads.
    static void CountLoggedError(void* logging, int level)
    {
        if (!logging || level > AV_LOG_ERROR || *static_cast<const AVClass* const*>(logging) != avcodec_get_class())
            return;
        const auto* codec = static_cast<const AVCodecContext*>(logging);
        if (codec->get_buffer2 == Get && codec->opaque)
            static_cast<DecodedPictures*>(codec->opaque)->m_errors.fetch_add(1, std::memory_order_relaxed);
    }
    std::int64_t ErrorsLogged() const { return m_errors.load(std::memory_order_relaxed); }

private:
    // Extra bytes past each plane, which optimised readers may touch, and
    // the alignment of each plane's start: those of FFmpeg's buffers.
    static constexpr std::size_t Slack = 16 + 64 - 1;
    static constexpr std::size_t PlaneAlign = 64;

    static AVBufferRef* Allocate(std::size_t size)
    {
        std::uint8_t* block = AllocatePicture(size);
        if (!block)
            return nullptr;
        AVBufferRef* ref = av_buffer_create(block, size, [](void*, std::uint8_t* data) { std::free(data); }, nullptr, 0);
        if (!ref)
            std::free(block);
        return ref;
    }

    int Fill(AVCodecContext* codec, AVFrame* frame)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pool || frame->format != m_format || frame->width != m_width || frame->height != m_height) {
            int width = frame->width, height = frame->height;
            int align[AV_NUM_DATA_POINTERS];
            avcodec_align_dimensions2(codec, &width, &height, align);
            // Widened until every line size is a multiple of its alignment,
            // as FFmpeg does (line sizes are not aligned one by one: some
            // decoders rely on their ratios).
            int linesize[4];
            for (;;) {
                if (av_image_fill_linesizes(linesize, static_cast<AVPixelFormat>(frame->format), width) < 0)
                    return AVERROR(EINVAL);
                bool aligned = true;
                for (int i = 0; i < 4; ++i)
                    aligned = aligned && (align[i] <= 0 || linesize[i] % align[i] == 0);
                if (aligned)
                    break;
                width += width & ~(width - 1);
            }
            std::ptrdiff_t lines[4];
            std::size_t sizes[4];
            for (int i = 0; i < 4; ++i)
                lines[i] = linesize[i];
            if (av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(frame->format), height, lines) < 0)
                return AVERROR(EINVAL);
            std::size_t total = 0;
            for (int i = 0; i < 4; ++i) {
                m_offsets[i] = sizes[i] ? total : SIZE_MAX;
                m_linesizes[i] = sizes[i] ? linesize[i] : 0;
                if (sizes[i])
                    total += (sizes[i] + Slack + PlaneAlign - 1) & ~(PlaneAlign - 1);
            }
            av_buffer_pool_uninit(&m_pool);
            m_pool = av_buffer_pool_init(total, Allocate);
            if (!m_pool)
                return AVERROR(ENOMEM);
            m_format = frame->format;
            m_width = frame->width;
            m_height = frame->height;
        }
        frame->buf[0] = av_buffer_pool_get(m_pool);
        if (!frame->buf[0])
            return AVERROR(ENOMEM);
        // Zeroed every time, not only when first allocated: what a damaged
        // stream leaves undecoded must not show the picture this buffer held
        // before, which depends on when the reader let go of it (a read-ahead
        // thread) and where its decode started (a segment, a seek).
        std::memset(frame->buf[0]->data, 0, frame->buf[0]->size);
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            const bool plane = i < 4 && m_offsets[i] != SIZE_MAX;
            frame->data[i] = plane ? frame->buf[0]->data + m_offsets[i] : nullptr;
            frame->linesize[i] = plane ? m_linesizes[i] : 0;
        }
        frame->extended_data = frame->data;
        return 0;
    }

    std::mutex m_lock;
    std::atomic<std::int64_t> m_errors{0};
    AVBufferPool* m_pool = nullptr;
    int m_format = -1, m_width = 0, m_height = 0;
    std::size_t m_offsets[4] = {};
    int m_linesizes[4] = {};
};

namespace {

inline std::uint64_t LoadWord(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t Mix(std::uint64_t lane, std::uint64_t word)
{
    lane = (lane ^ word) * 0x9e3779b97f4a7c15ull;
    return lane ^ (lane >> 29);
}

// Whole 32-byte blocks, a word to each lane; the lanes in vector registers
// where the processor multiplies 64-bit words in them.
[[gnu::always_inline]] inline void AddBlocksBody(std::uint64_t* __restrict lanes, const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    for (std::size_t i = 0; i < size; i += 32) {
        a = Mix(a, LoadWord(bytes + i));
        b = Mix(b, LoadWord(bytes + i + 8));
        c = Mix(c, LoadWord(bytes + i + 16));
        d = Mix(d, LoadWord(bytes + i + 24));
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
}
KALVIMO_FOR_EACH_LEVEL(AddBlocks, AddBlocksBody)

// A fast 64-bit fingerprint of bytes, four independent lanes wide so that it
// runs at memory speed (a decoded 352 x 288 picture in about 10 us). Not
// cryptographic: it tells the pictures of one file apart.
class PictureHasher {
public:
    void Add(const std::uint8_t* bytes, std::size_t size)
    {
        m_length += size;
        const std::size_t whole = size & ~std::size_t{31};
        AddBlocks(m_lanes, bytes, whole);
        bytes += whole;
        size -= whole;
        // Fewer than 32 bytes left: up to three whole words, then the rest.
        for (int lane = 0; lane < 3 && size >= 8; ++lane, bytes += 8, size -= 8)
            m_lanes[lane] = Mix(m_lanes[lane], LoadWord(bytes));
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
    std::uint64_t m_lanes[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
    std::uint64_t m_length = 0;
};

// Refuses a video stream whose pictures would be too large to hold.
void CheckFrameSize(const AVCodecParameters* par, const std::string& path)
{
    if (par->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    if (par->width > MaxDimension || par->height > MaxDimension || std::int64_t{par->width} * par->height > MaxPixels)
        throw MediaError("The video of '" + FileName(path) + "' claims a frame size of " + std::to_string(par->width) + " x "
                         + std::to_string(par->height) + " pixels, larger than this program handles.");
}

} // namespace

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string FileName(const std::string& path)
{
    return path;
}

// The visible bytes of every plane (not the row padding, which decoders leave
// as they like), with the picture's size and format.
std::uint64_t HashBytes(const void* bytes, std::size_t size)
{
    PictureHasher hasher;
    hasher.Add(static_cast<const std::uint8_t*>(bytes), size);
    return hasher.Finish();
}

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

Decoder::~Decoder() = default;

Decoder::Decoder(const std::string& path, int threads, bool probe)
{
    // Damaged files and seeks make the decoders chatty; keep the terminal
    // quiet, but count what the decoders report as errors.
    static const bool listening = (av_log_set_level(AV_LOG_FATAL), av_log_set_callback([](void* logging, int level, const char* format, va_list args) {
                                       DecodedPictures::CountLoggedError(logging, level);
                                       av_log_default_callback(logging, level, format, args);
                                   }),
                                   true);
    (void)listening;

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
    const bool readable = access(path.c_str(), R_OK) == 0;
    if (r == AVERROR(EACCES) || (r == AVERROR(EPERM) && !readable))
        throw MediaError("Cannot read '" + FileName(path) + "': permission denied.");
    // A list of other files (FFmpeg's concat format) that names one by a
    // whole path or with unusual characters: FFmpeg opens none of them,
    // lest a list found somewhere reaches files its user never meant.
    if (r == AVERROR(EPERM))
        throw MediaError("Cannot open '" + FileName(path) + "': it is a list of other files that names one by a whole path or with unusual "
                         "characters, which are not opened; name them relative to the list, or compare the files themselves.");
    // What the system said, where the file is not to blame (too many files
    // open, memory, a failing disk).
    if (r == AVERROR(EIO) || r == AVERROR(ENOMEM) || r == AVERROR(EMFILE) || r == AVERROR(ENFILE))
        throw MediaError("Cannot open '" + FileName(path) + "' (" + ErrorText(r) + ").");
    if (r < 0)
        // The demuxers report a header they cannot use with assorted codes
        // ("Invalid data", and for an oversized picture even "Device or
        // resource busy"); none of them tells the user more than this.
        throw MediaError("Cannot open '" + FileName(path) + "' as a video file: it is damaged, not a video, or describes a picture "
                         "larger than this program handles.");
    m_format.reset(format);
    // The container's own claim first: probing the streams may already try
    // to allocate pictures of that size.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        CheckFrameSize(m_format->streams[i]->codecpar, path);
    const auto stated = [&] {
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVCodecParameters* p = m_format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id != AV_CODEC_ID_NONE && p->width > 0 && p->height > 0)
                return true;
        }
        return false;
    };
    r = probe || !stated() ? avformat_find_stream_info(m_format.get(), nullptr) : 0;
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

    CheckFrameSize(stream()->codecpar, path);
    m_decoder = codec;
    OpenCodec(threads);

    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        throw MediaError("Out of memory while opening '" + FileName(path) + "'.");
}

void Decoder::OpenCodec(int threads)
{
    const std::string path = m_format->url ? m_format->url : "";
    m_codec.reset(avcodec_alloc_context3(m_decoder));
    if (!m_codec)
        throw MediaError("Out of memory while opening '" + FileName(path) + "'.");
    avcodec_parameters_to_context(m_codec.get(), stream()->codecpar);
    m_codec->pkt_timebase = stream()->time_base;
    m_codec->thread_count = threads;
    m_codec->max_pixels = MaxPixels;
    if (!m_pictures)
        m_pictures = std::make_unique<DecodedPictures>();
    m_codec->opaque = m_pictures.get();
    m_codec->get_buffer2 = DecodedPictures::Get;
    const int r = avcodec_open2(m_codec.get(), m_decoder, nullptr);
    if (r < 0)
        throw MediaError("Cannot decode the video of '" + FileName(path) + "' (" + ErrorText(r) + ").");
    m_threads = threads;
}

bool Decoder::Restart(int threads)
{
    if (!m_read && threads == m_threads)
        return true;
    if (m_read) {
        // Byte 0 where the container seeks by bytes; else its own seek to the
        // first timestamp, and nothing else (a byte seek there would leave
        // the demuxer's own counters where the pass left them).
        const std::int64_t start = stream()->start_time != AV_NOPTS_VALUE ? stream()->start_time : 0;
        const int r = SeeksByBytes() ? av_seek_frame(m_format.get(), m_streamIndex, 0, AVSEEK_FLAG_BYTE)
                                     : av_seek_frame(m_format.get(), m_streamIndex, start, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            return false;
    }
    // A fresh context rather than a flushed one: a decoder keeps what it
    // learnt of the stream (its reordering depth) across a flush.
    OpenCodec(threads);
    m_draining = false;
    m_skippingUntil = false;
    m_damage = {};
    m_errorsBefore = m_pictures->ErrorsLogged();
    m_read = false;
    return true;
}

bool Decoder::SeeksByBytes() const
{
    const AVInputFormat* input = m_format->iformat;
    return !(input->flags & AVFMT_NO_BYTE_SEEK) && !input->read_seek && !input->read_seek2;
}

std::int64_t Decoder::KeyPacketAtOrBefore(std::int64_t pos, std::int64_t notBefore)
{
    // Windows growing back from pos until one holds a key packet.
    for (std::int64_t window = std::int64_t{1} << 20;; window *= 4) {
        const std::int64_t from = std::max(notBefore, pos - window);
        if (av_seek_frame(m_format.get(), m_streamIndex, from, AVSEEK_FLAG_BYTE) < 0)
            return -1;
        std::int64_t found = -1, lastPosition = -1;
        while (const AVPacket* packet = ReadPacket()) {
            if (packet->pos >= 0)
                lastPosition = packet->pos;
            if (lastPosition > pos)
                break;
            if ((packet->flags & AV_PKT_FLAG_KEY) && lastPosition >= notBefore)
                found = lastPosition;
        }
        if (found >= 0 || from == notBefore)
            return found;
    }
}

AVFrame* Decoder::Next()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0) {
            if (m_frame->width > MaxDimension || m_frame->height > MaxDimension)
                continue;
            if (m_frame->decode_error_flags || (m_frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++m_damage.pictures;
            m_damage.errors = m_pictures->ErrorsLogged() - m_errorsBefore;
            return m_frame.get();
        }
        if (received == AVERROR_EOF || m_draining) {
            m_damage.errors = m_pictures->ErrorsLogged() - m_errorsBefore;
            return nullptr;
        }
        if (received != AVERROR(EAGAIN)) {
            ++m_damage.packets;
            continue;
        }

        if (!ReadAnyPacket()) {
            avcodec_send_packet(m_codec.get(), nullptr);
            m_draining = true;
            continue;
        }
        if (m_packet->stream_index == m_streamIndex) {
            if (onPacket)
                onPacket(*m_packet);
            if (m_skippingUntil && m_packet->pts == m_skipUntil) {
                m_skippingUntil = false;
                m_codec->skip_frame = AVDISCARD_DEFAULT;
            }
            const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                ++m_damage.packets;
        }
        av_packet_unref(m_packet.get());
    }
}

bool Decoder::ReadAnyPacket()
{
    m_read = true;
    // A demuxing pass may have stopped holding its last packet; reading
    // into it would lose that reference.
    av_packet_unref(m_packet.get());
    int read = av_read_frame(m_format.get(), m_packet.get());
    for (int retries = 0; read == AVERROR(EAGAIN) && retries < 100; ++retries)
        read = av_read_frame(m_format.get(), m_packet.get());
    if (read < 0 && read != AVERROR_EOF)
        m_damage.readError = read;
    return read >= 0;
}

const AVPacket* Decoder::ReadPacket()
{
    for (;;) {
        av_packet_unref(m_packet.get());
        if (!ReadAnyPacket())
            return nullptr;
        if (m_packet->stream_index == m_streamIndex)
            return m_packet.get();
    }
}

bool Decoder::Seek(std::int64_t pts, std::int64_t pos)
{
    const AVInputFormat* input = m_format->iformat;
    const bool byteSeekable = pos >= 0 && !(input->flags & AVFMT_NO_BYTE_SEEK);
    const bool preferBytes = pos >= 0 && SeeksByBytes();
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

void Decoder::SkipUnreferenced(bool skip)
{
    m_skippingUntil = false;
    m_codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void Decoder::SkipUnreferencedUntil(std::int64_t pts)
{
    m_skippingUntil = true;
    m_skipUntil = pts;
    m_codec->skip_frame = AVDISCARD_NONREF;
}

double Decoder::FrameRate() const
{
    const AVRational rate = av_guess_frame_rate(m_format.get(), stream(), nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    const double perSecond = av_q2d(rate);
    return perSecond > 0.5 && perSecond < 500 ? perSecond : 0;
}

double Decoder::Progress() const
{
    AVIOContext* io = m_format->pb;
    if (!io)
        return 0;
    const std::int64_t size = avio_size(io);
    return size > 0 ? std::clamp(static_cast<double>(avio_tell(io)) / static_cast<double>(size), 0.0, 1.0) : 0.0;
}

} // namespace kalvimo::media
