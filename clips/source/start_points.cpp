// The demuxing pass behind StartPoints (frame_stream.h).
#include "frame_stream.h"

#include "decoder.h"

#include <algorithm>

namespace kalvimo::media {

StartPoints FindStartPoints(const std::string& path)
{
    StartPoints points;
    Decoder decoder(path, 1, false);
    struct Packet {
        std::int64_t pts, dts, pos;
        bool key;
    };
    std::vector<Packet> packets;
    while (const AVPacket* p = decoder.ReadPacket()) {
        if (p->pts == AV_NOPTS_VALUE)
            return points;
        packets.push_back(Packet{p->pts, p->dts, p->pos, (p->flags & AV_PKT_FLAG_KEY) != 0});
    }
    if (packets.empty() || decoder.damage().readError)
        return points;
    for (const Packet& p : packets)
        points.timestamps.push_back(p.pts);
    std::sort(points.timestamps.begin(), points.timestamps.end());
    if (std::adjacent_find(points.timestamps.begin(), points.timestamps.end()) != points.timestamps.end())
        return points;
    const auto frameOf = [&](std::int64_t pts) {
        return static_cast<std::int64_t>(std::lower_bound(points.timestamps.begin(), points.timestamps.end(), pts) - points.timestamps.begin());
    };
    // A key packet's pictures from "after" on all follow it in decoding
    // order: after is one past the latest frame of any packet before it.
    std::int64_t latestBefore = -1;
    for (const Packet& p : packets) {
        if (p.key)
            points.keys.push_back(StartPoints::Key{p.pos, p.pts, latestBefore + 1});
        latestBefore = std::max(latestBefore, frameOf(p.pts));
    }
    points.usable = true;
    return points;
}

PictureSize StatedPictureSize(const std::string& path)
{
    const Decoder decoder(path, 1, false);
    const AVCodecParameters& stated = *decoder.stream()->codecpar;
    return PictureSize{std::max(stated.width, 0), std::max(stated.height, 0)};
}

const StartPoints::Key* StartPoints::KeyFor(std::int64_t first) const
{
    if (first <= 0 || first >= static_cast<std::int64_t>(timestamps.size()))
        return nullptr;
    // The key's own leading pictures (shown before it, decoded after it)
    // may lack references, but lie before its frame, so before first.
    const Key* found = nullptr;
    for (const Key& key : keys)
        if (key.pts <= timestamps[static_cast<std::size_t>(first)] && key.after <= first)
            found = &key;
    return found;
}

} // namespace kalvimo::media
