// The codec-group measures' tests: the sequences of ctc_test_frames.h laid
// out as the VMAF library reads them, and its printed numbers for them.
#pragma once

#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"
#include "library_layout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::test {

// A frame's pair: the reference and the encoding, the latter widened to the
// reference's depth by a plain shift, planes packed in 16-bit words above
// 8 bits; views() gives them as the library lays them out.
struct CtcPair {
    int depth = 8;
    std::vector<std::uint8_t> bytes[2][3];
    YuvView view[2];

    CtcPair(const CtcTestSequence& s, int k)
        : depth(s.depth)
    {
        std::vector<std::uint16_t> planes[2][3];
        MakeCtcTestPair(s, k, planes[0], planes[1]);
        for (int which = 0; which < 2; ++which)
            for (int p = 0; p < 3; ++p) {
                const int w = p ? CtcChromaSide(s.width) : s.width, h = p ? CtcChromaSide(s.height) : s.height;
                const int shift = which ? s.depth - s.distDepth : 0;
                const int bytesPerSample = depth > 8 ? 2 : 1;
                std::vector<std::uint8_t>& out = bytes[which][p];
                out.resize(static_cast<std::size_t>(w) * h * bytesPerSample);
                for (std::size_t i = 0; i < planes[which][p].size(); ++i) {
                    const std::uint16_t v = static_cast<std::uint16_t>(planes[which][p][i] << shift);
                    if (bytesPerSample == 1)
                        out[i] = static_cast<std::uint8_t>(v);
                    else
                        std::memcpy(out.data() + 2 * i, &v, 2);
                }
                view[which].plane[p] = PlaneView{out.data(), static_cast<std::ptrdiff_t>(w) * bytesPerSample, w, h, depth};
            }
        view[0] = LibraryLayout(view[0]);
        view[1] = LibraryLayout(view[1]);
    }
    const YuvView& Reference() const { return view[0]; }
    const YuvView& Distorted() const { return view[1]; }
};

// The library's printed value of metric for a sequence's frame (-1: pooled
// "METRIC/how", -2: aggregate) under a preset; nothing if it has none.
inline std::optional<std::string> CtcOracleValueOf(const char* sequence, const char* preset, int frame, const std::string& metric)
{
    for (const CtcOracleValue& v : CtcOracle)
        if (std::strcmp(v.sequence, sequence) == 0 && std::strcmp(v.preset, preset) == 0 && v.frame == frame && metric == v.metric)
            return std::string(v.value);
    return std::nullopt;
}

// A value printed as the library prints it: 6 decimals, or 16 when the
// fractional part has more than 6 zeros after the point (12.0000001, or a
// value below 1e-6); "null" for infinity or NaN.
inline std::string CtcPrinted(double v)
{
    if (!std::isfinite(v))
        return "null";
    const double magnitude = std::fabs(v);
    double fraction = magnitude - static_cast<int>(magnitude);
    int zeros = 0;
    while (fraction < 1.0 && fraction != 0) {
        fraction *= 10;
        ++zeros;
    }
    char text[64];
    std::snprintf(text, sizeof text, zeros <= 6 ? "%.6f" : "%.16f", v);
    return text;
}

} // namespace kalvimo::test
