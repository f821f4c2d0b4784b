#include "png.h"

#include "decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>

namespace kalvimo::media {

std::string EncodePng(const std::uint8_t* rgb, int width, int height, PngPixels pixels)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    std::unique_ptr<AVCodecContext, CodecFreer> context(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        throw MediaError("No PNG encoder in this build of FFmpeg.");
    const bool grey = pixels == PngPixels::Grey;
    const AVPixelFormat format = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 25};
    context->compression_level = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw MediaError("The PNG encoder cannot be opened.");
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw MediaError("Out of memory for a PNG picture.");
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgb + static_cast<std::ptrdiff_t>(y) * width * 3;
        std::uint8_t* out = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        if (!grey)
            std::memcpy(out, row, static_cast<std::size_t>(width) * 3);
        else
            for (int x = 0; x < width; ++x)
                out[x] = row[3 * x];
    }
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0)
        throw MediaError("A picture could not be encoded as PNG.");
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    std::unique_ptr<AVCodecContext, CodecFreer> context(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        throw MediaError("No JPEG encoder in this build of FFmpeg.");
    // Full-range samples, as a JPEG file's reader takes them.
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->color_range = AVCOL_RANGE_JPEG;
    context->time_base = AVRational{1, 25};
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * quality;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw MediaError("The JPEG encoder cannot be opened.");
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    frame->quality = context->global_quality;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw MediaError("Out of memory for a JPEG picture.");
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler)
        throw MediaError("A picture cannot be converted for JPEG.");
    const std::uint8_t* source[1] = {rgb};
    const int sourceStride[1] = {width * 3};
    sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0)
        throw MediaError("A picture could not be encoded as JPEG.");
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

} // namespace kalvimo::media
