#include "offset_finder.h"

#include "cpu_level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kalvimo {
namespace {

// A thumbnail whose luma varies by less than this (standard deviation in
// code values) carries no picture to match.
constexpr double FlatDeviation = 1.0;

// The best offset is clear when it is this far ahead of the runner-up
// (confidence) and at most this share of the typical distance. Matches of
// the right frames, even of poor encodings, lie below 0.05 of the typical
// distance; a look-alike of a repeating pattern at another offset near 0.2.
constexpr double ClearConfidence = 0.2;
constexpr double ClearShareOfTypical = 0.1;

// A window's best match counts only up to this many times the clip's
// typical match, plus a floor below which distances are coding noise.
constexpr double LookAlikeFactor = 4.0;
constexpr double LookAlikeFloor = 0.002;

// Frames per window when tracing the offset along a clip: half a second of
// video, enough for a clear match, short enough that a change between two
// windows is seen from both sides.
constexpr std::size_t TraceWindow = 12;

double Median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Adds every pixel's weighted luma, 76 r + 150 g + 29 b, to its column's
// sum, in one loop that the compiler vectorises (with AVX2 where the
// processor has it: SSE2 has no 32-bit multiply).
[[gnu::always_inline]] inline void AddWeightedRowBody(const std::uint32_t* __restrict line, int width, std::uint32_t* __restrict columns)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = line[x];
        columns[x] += 76 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255);
    }
}
KALVIMO_FOR_EACH_LEVEL(AddWeightedRow, AddWeightedRowBody)

} // namespace

Thumbnail MakeThumbnail(const FrameView& picture)
{
    return MakeThumbnail(WholeRows(picture));
}

Thumbnail MakeThumbnail(const PictureRows& picture)
{
    Thumbnail t;
    const int width = picture.width, height = picture.height;
    // Block means need no more than about 320 x 240 samples (a hundred a
    // block): larger pictures are sampled on a sparser grid, every xStep-th
    // pixel of every yStep-th row.
    const int xStep = std::max(1, width / 320), yStep = std::max(1, height / 240);
    // Column block c covers x in [c * width / Columns, (c + 1) * width / Columns),
    // at least one pixel wide in pictures narrower than the grid.
    std::array<int, Thumbnail::Columns + 1> left{};
    for (int c = 0; c <= Thumbnail::Columns; ++c)
        left[static_cast<std::size_t>(c)] = static_cast<int>(std::int64_t{c} * width / Thumbnail::Columns);
    const auto blockRight = [&](int c) { return std::max(left[static_cast<std::size_t>(c + 1)], left[static_cast<std::size_t>(c)] + 1); };

    // A grid row's sampled rows are summed column by column (vectorised,
    // every pixel: each cache line of a row is read either way), then the
    // columns on the sparser grid block by block. A column's sum stays far
    // below 2^32: a grid row samples about twenty rows at most, each
    // weighing 65025 at most.
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(width));
    int row = 0;
    for (int r = 0; r < Thumbnail::Rows; ++r) {
        const int top = static_cast<int>(std::int64_t{r} * height / Thumbnail::Rows);
        const int bottom = std::max(static_cast<int>(std::int64_t{r + 1} * height / Thumbnail::Rows), top + 1);
        std::fill(columns.begin(), columns.end(), 0);
        std::uint64_t rows = 0;
        for (int y = top; y < bottom && y < height; y += yStep, ++rows)
            AddWeightedRow(reinterpret_cast<const std::uint32_t*>(picture.Rows(y, y + 1).bits), width, columns.data());
        for (int c = 0; c < Thumbnail::Columns; ++c) {
            std::uint64_t sum = 0, samples = 0;
            const int from = left[static_cast<std::size_t>(c)], right = std::min(blockRight(c), width);
            for (int x = from; x < right; x += xStep, ++samples)
                sum += columns[static_cast<std::size_t>(x)];
            const std::uint64_t n = rows * samples * 255;
            t.luma[static_cast<std::size_t>(row + c)] = static_cast<std::uint8_t>(n ? (sum + n / 2) / n : 0);
        }
        row += Thumbnail::Columns;
    }

    double sum = 0;
    for (std::uint8_t v : t.luma)
        sum += v;
    t.mean = sum / static_cast<double>(t.luma.size());
    double squares = 0;
    for (std::uint8_t v : t.luma)
        squares += (v - t.mean) * (v - t.mean);
    const double flatNorm = FlatDeviation * std::sqrt(static_cast<double>(t.luma.size()));
    t.norm = std::sqrt(squares) < flatNorm ? 0.0 : std::sqrt(squares);
    return t;
}

double ThumbnailDistance(const Thumbnail& a, const Thumbnail& b)
{
    if (a.norm == 0 || b.norm == 0)
        return -1;
    std::uint32_t dot = 0;
    for (std::size_t i = 0; i < a.luma.size(); ++i)
        dot += std::uint32_t{a.luma[i]} * b.luma[i];
    const double covariance = static_cast<double>(dot) - static_cast<double>(a.luma.size()) * a.mean * b.mean;
    // Identical pictures can round to a hair below 0.
    return std::max(0.0, 1.0 - covariance / (a.norm * b.norm));
}

OffsetMatch FindOffset(const ThumbnailLookup& clip1, const ThumbnailLookup& clip2, const std::vector<std::int64_t>& frames,
                       OffsetRange range)
{
    OffsetMatch match;
    if (range.highest < range.lowest)
        return match;
    const std::size_t offsets = static_cast<std::size_t>(range.highest - range.lowest + 1);
    std::vector<double> sums(offsets, 0.0);
    std::vector<std::size_t> pairs(offsets, 0);
    for (std::int64_t f : frames) {
        const Thumbnail* a = clip1(f);
        if (!a || a->norm == 0)
            continue;
        for (std::size_t k = 0; k < offsets; ++k) {
            const Thumbnail* b = clip2(f + range.lowest + static_cast<std::int64_t>(k));
            const double d = b ? ThumbnailDistance(*a, *b) : -1;
            if (d >= 0) {
                sums[k] += d;
                ++pairs[k];
            }
        }
    }
    // Offsets at the edge of the clips see fewer pairs; a mean over much
    // fewer is not comparable with the rest.
    const std::size_t most = *std::max_element(pairs.begin(), pairs.end());
    match.distances.assign(offsets, -1.0);
    std::vector<double> defined;
    std::size_t best = offsets;
    for (std::size_t k = 0; k < offsets; ++k) {
        if (most == 0 || 2 * pairs[k] < most)
            continue;
        match.distances[k] = sums[k] / static_cast<double>(pairs[k]);
        defined.push_back(match.distances[k]);
        if (best == offsets || match.distances[k] < match.distances[best])
            best = k;
    }
    if (defined.size() < 3)
        return match;
    double runnerUp = std::numeric_limits<double>::max();
    for (std::size_t k = 0; k < offsets; ++k)
        if (k != best && match.distances[k] >= 0)
            runnerUp = std::min(runnerUp, match.distances[k]);
    const double bestDistance = match.distances[best];
    match.offset = range.lowest + static_cast<std::int64_t>(best);
    match.confidence = runnerUp > 0 ? (runnerUp - bestDistance) / runnerUp : 0.0;
    match.clear = match.confidence >= ClearConfidence && bestDistance <= ClearShareOfTypical * Median(defined);
    return match;
}

std::vector<OffsetStretch> TraceOffset(const ThumbnailLookup& clip1, const ThumbnailLookup& clip2, const std::vector<std::int64_t>& frames,
                                       OffsetRange range)
{
    std::vector<OffsetStretch> stretches;
    if (frames.empty() || range.highest < range.lowest)
        return stretches;
    const auto slice = [&](std::size_t begin, std::size_t end) {
        return std::vector<std::int64_t>(frames.begin() + static_cast<std::ptrdiff_t>(begin), frames.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const auto distance = [&](std::int64_t f, std::int64_t offset) {
        const Thumbnail* a = clip1(f);
        const Thumbnail* b = a ? clip2(f + offset) : nullptr;
        return b ? ThumbnailDistance(*a, *b) : -1.0;
    };

    // The offset of each window on its own; only windows with a clear match
    // can start a stretch, so noise and still scenes never make a change.
    struct Window {
        std::size_t begin, end;
        OffsetMatch match;
    };
    std::vector<Window> windows;
    std::vector<double> matched; // the best distance of each clear window
    for (std::size_t begin = 0; begin < frames.size(); begin += TraceWindow) {
        const std::size_t end = std::min(frames.size(), begin + TraceWindow);
        windows.push_back(Window{begin, end, FindOffset(clip1, clip2, slice(begin, end), range)});
        const OffsetMatch& m = windows.back().match;
        if (m.clear)
            matched.push_back(m.distances[static_cast<std::size_t>(m.offset - range.lowest)]);
    }
    // A window whose best match is far worse than the clip's matches are
    // pairs other moments that merely look alike (a repeating scene where
    // the right partners are missing, at a clip's start or end): no match.
    if (!matched.empty()) {
        const double typical = Median(matched);
        for (Window& w : windows) {
            const double best = w.match.clear ? w.match.distances[static_cast<std::size_t>(w.match.offset - range.lowest)] : 0;
            if (best > LookAlikeFactor * typical + LookAlikeFloor)
                w.match.clear = false;
        }
    }

    // A window's verdict speaks only of offsets it could measure: near a
    // clip's start or end some offsets of the range have no pairs, and the
    // best of the rest (a look-alike of a repeating pattern, say) is no sign
    // of a change.
    const auto measured = [&](const Window& w, std::int64_t offset) {
        return w.match.distances[static_cast<std::size_t>(offset - range.lowest)] >= 0;
    };
    std::vector<std::size_t> starts{0}; // index into frames where each stretch begins
    std::vector<std::int64_t> offsets;
    const Window* lastClear = nullptr;
    for (const Window& w : windows) {
        if (!w.match.clear)
            continue;
        if (offsets.empty()) {
            offsets.push_back(w.match.offset);
            lastClear = &w;
            continue;
        }
        const std::int64_t before = offsets.back(), after = w.match.offset;
        if (after == before) {
            lastClear = &w;
            continue;
        }
        // Near a clip's end the offset in force may have no pairs left; the
        // best of the rest is then no sign of a change.
        if (!measured(w, before))
            continue;
        // The change lies between the last clear window's start and this
        // window's end: where pairing the frames before it at the old offset
        // and the rest at the new one costs least, over the frames that have
        // a pair at both.
        const std::size_t from = lastClear->begin;
        std::vector<double> gain; // per frame: what the new offset saves over the old
        for (std::size_t j = from; j < w.end; ++j) {
            const double old = distance(frames[j], before), now = distance(frames[j], after);
            gain.push_back(old >= 0 && now >= 0 ? old - now : 0.0);
        }
        double saved = 0, best = 0;
        std::size_t split = w.begin;
        for (std::size_t j = gain.size(); j-- > 0;) {
            saved += gain[j];
            if (saved > best) {
                best = saved;
                split = from + j;
            }
        }
        // Frames lost from clip 2 (the offset falls by k): the k clip-1 frames
        // from the split on have no partner, and match both offsets equally
        // badly, so the gain cannot place the split within k frames. The
        // frames left without a partner are those that match neither: of the
        // splits within k of the gain's, the one whose k frames match worst.
        if (after < before) {
            const std::int64_t k = before - after;
            const auto unmatched = [&](std::size_t at) {
                double worst = 0;
                for (std::size_t j = at; j < at + static_cast<std::size_t>(k) && j < w.end; ++j) {
                    const double old = distance(frames[j], before), now = distance(frames[j], after);
                    if (old >= 0 && now >= 0)
                        worst += std::min(old, now);
                }
                return worst;
            };
            const std::size_t lowest = split > from + static_cast<std::size_t>(k) ? split - static_cast<std::size_t>(k) : from;
            const std::size_t highest = std::min(w.end, split + static_cast<std::size_t>(k));
            double most = unmatched(split);
            for (std::size_t at = lowest; at <= highest; ++at) {
                const double u = unmatched(at);
                if (u > most) {
                    most = u;
                    split = at;
                }
            }
        }
        if (split > starts.back()) {
            starts.push_back(split);
            offsets.push_back(after);
        } else {
            offsets.back() = after;
        }
        lastClear = &w;
    }
    if (offsets.empty()) {
        const OffsetMatch whole = FindOffset(clip1, clip2, frames, range);
        return {OffsetStretch{frames.front(), whole.offset, whole}};
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : frames.size();
        OffsetMatch match = FindOffset(clip1, clip2, slice(starts[i], end), range);
        // The stretch's own frames may favour another offset (a short stretch
        // between two changes): then its offset is not a clear match.
        if (match.offset != offsets[i]) {
            match.clear = false;
            match.confidence = 0;
        }
        stretches.push_back(OffsetStretch{frames[starts[i]], offsets[i], std::move(match)});
    }
    return stretches;
}

} // namespace kalvimo
