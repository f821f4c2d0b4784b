// What a file's video costs: its size and the bits of its video stream, read
// by demuxing alone (nothing is decoded).
#pragma once

#include <cstdint>
#include <string>

namespace kalvimo::media {

struct VideoBits {
    std::int64_t fileBytes = 0;  // the whole file, every stream and the container
    std::int64_t videoBytes = 0; // the packets of the video stream that is decoded
    std::int64_t packets = 0;
    double frameRate = 0; // frames per second as the frame source states it; 0 when unknown
    // Seconds from the earliest presentation time of a video packet to the
    // latest presentation time plus that packet's duration (a packet without
    // a presentation time at its decoding time). For packets
    // without times (raw elementary streams), the sum of their durations,
    // else the stream's stated duration, else one packet per frame at the
    // stream's frame rate. 0 when none is known.
    double duration = 0;
};

// Reads path's best video stream (the one the frame source decodes) packet
// by packet. Throws MediaError when the file cannot be opened as video.
VideoBits ReadVideoBits(const std::string& path);

} // namespace kalvimo::media
