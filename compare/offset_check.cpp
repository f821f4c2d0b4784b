#include "offset_check.h"

#include "frame_source.h"
#include "offset_finder.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kalvimo {
namespace {

// Consecutive frames of clip 1 looked at from each chosen sampled frame.
constexpr std::int64_t Run = 5;
// Decoded pixels the chosen runs may cost, which sets how many there are.
constexpr std::int64_t PixelBudget = 1'500'000;
constexpr std::int64_t MostPositions = 5;

// Thumbnails of the frames of one clip, decoded once each.
class Thumbnails {
public:
    explicit Thumbnails(media::FrameSource& source) : m_source(source) {}

    void Read(std::int64_t first, std::int64_t last)
    {
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, m_source.FrameCount() - 1);
        for (std::int64_t n = first; n <= last; ++n) {
            if (m_thumbnails.count(n))
                continue;
            const FrameView p = m_source.Frame(static_cast<int>(n));
            m_thumbnails.emplace(n, MakeThumbnail(FrameView{p.bits, p.stride, p.width, p.height}));
        }
    }

    ThumbnailLookup Lookup() const
    {
        return [this](std::int64_t n) {
            const auto it = m_thumbnails.find(n);
            return it == m_thumbnails.end() ? nullptr : &it->second;
        };
    }

private:
    media::FrameSource& m_source;
    std::unordered_map<std::int64_t, Thumbnail> m_thumbnails;
};

} // namespace

std::optional<std::int64_t> BetterOffset(media::FrameSource& clip1, media::FrameSource& clip2, std::int64_t start, std::int64_t step,
                                         int count, std::int64_t dist)
{
    if (count < 1)
        return std::nullopt;
    const std::int64_t area = std::int64_t{clip1.Width()} * clip1.Height();
    const std::int64_t positions = std::clamp<std::int64_t>(PixelBudget / std::max<std::int64_t>(area, 1), 1, std::min<std::int64_t>(MostPositions, count));
    const OffsetRange range{dist - OffsetCheckRadius, dist + OffsetCheckRadius};

    Thumbnails thumbnails1(clip1), thumbnails2(clip2);
    std::vector<std::int64_t> frames;
    for (std::int64_t j = 0; j < positions; ++j) {
        // The middles of equal shares of the sampled frames: clips often
        // begin and end with black.
        const std::int64_t i = (2 * j + 1) * count / (2 * positions);
        const std::int64_t f = start + step * i;
        thumbnails1.Read(f, f + Run - 1);
        thumbnails2.Read(f + range.lowest, f + Run - 1 + range.highest);
        for (std::int64_t k = 0; k < Run; ++k)
            frames.push_back(f + k);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const OffsetMatch match = FindOffset(thumbnails1.Lookup(), thumbnails2.Lookup(), frames, range);
    if (!match.clear || match.offset == dist)
        return std::nullopt;
    return match.offset;
}

} // namespace kalvimo
