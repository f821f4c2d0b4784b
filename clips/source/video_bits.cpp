#include "video_bits.h"

#include "decoder.h"

#include <filesystem>
#include <limits>

namespace kalvimo::media {

VideoBits ReadVideoBits(const std::string& path)
{
    // The decoder's opening picks the stream and words every failure as the
    // comparison does; its codec is never fed.
    Decoder decoder(path);
    AVFormatContext* format = decoder.format();
    const AVStream* stream = decoder.stream();
    VideoBits bits;
    bits.frameRate = decoder.FrameRate();
    std::error_code ec;
    bits.fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        throw MediaError("Out of memory while reading '" + FileName(path) + "'.");
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    std::int64_t durations = 0; // the packets' own durations, for a stream without times (raw H.264, MPEG-2)
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream->index) {
            bits.videoBytes += packet->size;
            ++bits.packets;
            durations += std::max<std::int64_t>(packet->duration, 0);
            // A packet without a presentation time (a B-frame stream in AVI)
            // is placed at its decoding time.
            const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                first = std::min(first, time);
                last = std::max(last, time + std::max<std::int64_t>(packet->duration, 0));
            }
        }
        av_packet_unref(packet.get());
    }
    const double timeBase = av_q2d(stream->time_base);
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (last > first)
        bits.duration = static_cast<double>(last - first) * timeBase;
    else if (durations > 0)
        bits.duration = static_cast<double>(durations) * timeBase;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        bits.duration = static_cast<double>(stream->duration) * timeBase;
    else if (rate.num > 0 && rate.den > 0)
        bits.duration = static_cast<double>(bits.packets) / av_q2d(rate);
    // The file's duration is left out: for a stream without times it is
    // guessed from the bit rate, which would make the rate its own guess.
    return bits;
}

} // namespace kalvimo::media
