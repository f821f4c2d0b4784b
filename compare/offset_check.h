// Before a run: whether clip 2 matches clip 1 clearly better at another
// offset than the one set, so that a forgotten "Разница" is caught before a
// wrong number appears. No widgets: it reads the two frame sources.
#pragma once

#include <cstdint>
#include <optional>

namespace kalvimo {

namespace media {
class FrameSource;
}

// How far either side of the offset set the check looks, in frames.
inline constexpr std::int64_t OffsetCheckRadius = 30;

// The offset within OffsetCheckRadius of dist at which clip 2's frames match
// clip 1's clearly best, when that is not dist; nothing when dist is best or
// no offset stands out (unrelated clips, still pictures). Looks at runs of
// five frames from a few of the sampled ones (start + step * i, i < count),
// spread over them: five at 352 x 288, fewer for larger frames, one from
// 1280 x 720 on, so the check costs about a tenth of a second at 352 x 288
// and some 70 decoded frames at any size. Throws media::MediaError when a
// frame cannot be decoded.
std::optional<std::int64_t> BetterOffset(media::FrameSource& clip1, media::FrameSource& clip2, std::int64_t start, std::int64_t step,
                                         int count, std::int64_t dist);

} // namespace kalvimo
