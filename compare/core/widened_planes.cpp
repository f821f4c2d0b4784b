/*
 * Shifts planar samples up to a greater bit depth and presents the result as a view.
 * WidenedPicture::From decides plane by plane whether to pass the caller's plane through or have
 * WidenPlane fill a buffer the object keeps, and WidenPlane picks one of four row loops by sample
 * size and by whether top bits are repeated.
 */
#include "widened_planes.h"

#include <cstddef>

namespace kalvimo {
namespace {

template <typename Sample, bool Replicate>
void WidenRows(const PlaneView& plane, int shift, int back, std::uint16_t* out)
{
    for (int y = 0; y < plane.height; ++y) {
        const auto* row = reinterpret_cast<const Sample*>(plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride);
        std::uint16_t* to = out + static_cast<std::ptrdiff_t>(y) * plane.width;
        for (int x = 0; x < plane.width; ++x) {
            const unsigned v = row[x];
            to[x] = static_cast<std::uint16_t>(Replicate ? (v << shift) | (v >> back) : v << shift);
        }
    }
}

} // namespace

void WidenPlane(const PlaneView& plane, int depth, bool replicateTopBits, std::uint16_t* out)
{
    // From 8 to 10 bits, shift is 2 and back is 6, so 255 becomes 1020 | 3 = 1023 with replication
    // and 1020 without.
    const int shift = depth - plane.depth, back = plane.depth - shift;
    if (plane.depth > 8)
        replicateTopBits ? WidenRows<std::uint16_t, true>(plane, shift, back, out) : WidenRows<std::uint16_t, false>(plane, shift, back, out);
    else
        replicateTopBits ? WidenRows<std::uint8_t, true>(plane, shift, back, out) : WidenRows<std::uint8_t, false>(plane, shift, back, out);
}

const YuvView& WidenedPicture::From(const YuvView& picture, int depth, bool fullRange)
{
    for (int c = 0; c < 3; ++c) {
        const PlaneView& p = picture.plane[c];
        if (p.depth >= depth) {
            m_view.plane[c] = p;
            continue;
        }
        std::vector<std::uint16_t>& samples = m_samples[c];
        samples.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
        WidenPlane(p, depth, fullRange && c == 0, samples.data());
        // The stride is counted in bytes, two for each widened sample.
        m_view.plane[c] = PlaneView{reinterpret_cast<const std::uint8_t*>(samples.data()), static_cast<std::ptrdiff_t>(p.width) * 2, p.width,
                                    p.height, depth};
    }
    return m_view;
}

} // namespace kalvimo
