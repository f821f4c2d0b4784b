// Internal to the frame source: a demuxer and decoder over a file and the
// picture fingerprint.
#pragma once

#include "media_types.h"
#include "rgb_conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace kalvimo::media {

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
std::string ErrorText(int code);
// The file as messages name it: the path as the user gave it.
std::string FileName(const std::string& path);

// Changes whenever HashPicture or HashBytes would give other values for the
// same bytes: stored indexes of another version are not used.
inline constexpr std::uint32_t PictureHashVersion = 1;

// A fingerprint of the visible bytes of every plane of a decoded picture.
std::uint64_t HashPicture(const AVFrame& frame);
// The same fingerprint of plain bytes.
std::uint64_t HashBytes(const void* bytes, std::size_t size);

class DecodedPictures;

// One demuxer and decoder reading a file's best video stream in order.
// Throws MediaError with a message a user understands when the file cannot
// be opened or is unusable.
class Decoder {
public:
    // threads: the decoder's own threads (0: as many as the machine has).
    // Without probe, a container whose header states the video's codec and
    // size is not probed further (which decodes frames at 1080p and more):
    // the decoding is the same, but FrameRate and what the stream says of
    // itself may be less complete.
    explicit Decoder(const std::string& path, int threads = 1, bool probe = true);
    ~Decoder();

    AVStream* stream() const { return m_format->streams[m_streamIndex]; }
    AVFormatContext* format() const { return m_format.get(); }

    // Sees every packet of the stream before the decoder does.
    std::function<void(const AVPacket&)> onPacket;

    // The next decoded picture, or nullptr at the end of the stream. Damaged
    // packets are skipped and read errors end the stream, as a plain decode
    // of the file does. The frame stays valid until the next call.
    AVFrame* Next();

    // Seeks to a key frame given by its timestamp and the byte position of its
    // packet, and resets the decoder. Containers with an index of their own
    // seek best by timestamp; program and transport streams have none, and a
    // timestamp seek there is a search that lands loosely, so they go to the
    // byte position. False if no seek worked.
    bool Seek(std::int64_t pts, std::int64_t pos);

    // Back to the start of the file with a fresh decoder of this many
    // threads, which then outputs what a decoder just opened on the file
    // does; damage is counted afresh. Nothing moves for a decoder that has
    // read nothing yet and keeps its threads. False when the container
    // could not go back to its start: open the file again then.
    bool Restart(int threads);
    int Threads() const { return m_threads; }

    // True where the container seeks by byte position (program and transport
    // streams), not by an index of its own.
    bool SeeksByBytes() const;
    // The byte position of the last key packet that starts at or before pos
    // and not before notBefore (positions as in onPacket: the packet's, or
    // that of the last packet before it that has one), found by demuxing
    // alone; -1 if there is none. Leaves the demuxer anywhere: seek next.
    std::int64_t KeyPacketAtOrBefore(std::int64_t pos, std::int64_t notBefore);

    // The next packet of the stream without decoding it, or nullptr at the
    // end (a read error ends it too, and is kept in damage()). Valid until
    // the next call; for a pass that only demuxes, not to be mixed with Next().
    const AVPacket* ReadPacket();

    // Nominal frames per second as the container or codec states it; 0 when
    // neither says anything sane.
    double FrameRate() const;

    // Read position as a share of the file, for progress.
    double Progress() const;

    // While on, pictures that no other picture refers to are not decoded
    // (and not output); the rest decode exactly as always.
    void SkipUnreferenced(bool skip);
    // Skips as above until the packet with timestamp pts has gone to the
    // decoder (that one is decoded whatever it is), then decodes everything.
    void SkipUnreferencedUntil(std::int64_t pts);

    // What went wrong so far: packets the decoder refused, pictures it
    // marked damaged, errors it reported only in its log (as of the last
    // picture Next gave), and the error that ended reading before the end of
    // the file (0 if none).
    struct Damage {
        std::int64_t packets = 0;
        std::int64_t pictures = 0;
        std::int64_t errors = 0;
        int readError = 0;
        bool Any() const { return packets || pictures || errors || readError; }
        friend bool operator==(const Damage&, const Damage&) = default;
    };
    const Damage& damage() const { return m_damage; }

private:
    // The next packet of any stream into m_packet; false at the end or on a
    // read error (kept in m_damage).
    bool ReadAnyPacket();
    // A fresh codec context with this many threads.
    void OpenCodec(int threads);

    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    const AVCodec* m_decoder = nullptr;
    // The codec's pictures; it outlives every codec context that draws on it.
    std::unique_ptr<DecodedPictures> m_pictures;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    int m_threads = 1;
    bool m_read = false; // a packet was read since opening or the last restart
    std::unique_ptr<AVPacket, PacketFreer> m_packet;
    std::unique_ptr<AVFrame, FrameFreer> m_frame;
    int m_streamIndex = -1;
    bool m_draining = false;
    std::int64_t m_skipUntil = 0;
    bool m_skippingUntil = false;
    Damage m_damage;
    std::int64_t m_errorsBefore = 0; // the pool's count of logged errors when m_damage was reset
};

} // namespace kalvimo::media
