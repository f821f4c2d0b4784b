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
    std::error_code ec;
    bits.fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        throw MediaError("Out of memory while reading '" + FileName(path) + "'.");
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream->index) {
            bits.videoBytes += packet->size;
            ++bits.packets;
            if (packet->pts != AV_NOPTS_VALUE) {
                first = std::min(first, packet->pts);
                last = std::max(last, packet->pts + std::max<std::int64_t>(packet->duration, 0));
            }
        }
        av_packet_unref(packet.get());
    }
    if (last > first)
        bits.duration = static_cast<double>(last - first) * av_q2d(stream->time_base);
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        bits.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        bits.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    return bits;
}

} // namespace kalvimo::media
