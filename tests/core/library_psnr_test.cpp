// PSNR and APSNR as the VMAF library's psnr feature gives them under the
// AOM conditions (8-bit white scaled up for deeper pictures, the cap of half
// a unit of summed error) and Netflix's (the depth's own white, the default
// cap), against the library's printed numbers for every sequence.
#include "ctc_oracle.h"
#include "library_psnr.h"

#include <gtest/gtest.h>

namespace kalvimo::test {
namespace {

struct Preset {
    const char* name;
    LibraryPsnrOptions options;
};

TEST(LibraryPsnr, EveryPairAndTheAggregateReadAsTheLibraryPrintsThem)
{
    const Preset presets[] = {{"aom_ctc", {true, 0.5}}, {"nflx_ctc", {false, 0}}};
    const char* planes[3] = {"y", "cb", "cr"};
    for (const CtcTestSequence& s : CtcTestSequences)
        for (const Preset& preset : presets) {
            SCOPED_TRACE(std::string(s.name) + " " + preset.name);
            std::uint64_t sse[3] = {}, samples[3] = {};
            for (int k = 0; k < s.frames; ++k) {
                const CtcPair pair(s, k);
                const LibraryPsnrResult r = ComputeLibraryPsnr(pair.Reference(), pair.Distorted(), preset.options);
                for (int p = 0; p < 3; ++p) {
                    EXPECT_EQ(CtcPrinted(r.plane[p].psnr), CtcOracleValueOf(s.name, preset.name, k, std::string("psnr_") + planes[p]))
                        << "frame " << k << " plane " << planes[p];
                    sse[p] += r.plane[p].sse;
                    samples[p] += r.plane[p].samples;
                }
            }
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(CtcPrinted(LibraryApsnr(sse[p], samples[p], LibraryPsnrPeak(s.depth, preset.options))),
                          CtcOracleValueOf(s.name, preset.name, -2, std::string("apsnr_") + planes[p]))
                    << "plane " << planes[p];
        }
}

// An identical pair: the PSNR is the cap, which the AOM conditions set from
// the picture's size and Netflix's from the depth; APSNR is capped too.
TEST(LibraryPsnr, IdenticalPlanesTakeTheCap)
{
    const CtcTestSequence& s = CtcTestSequences[0];
    const CtcPair pair(s, 0);
    const LibraryPsnrResult aom = ComputeLibraryPsnr(pair.Reference(), pair.Reference(), {true, 0.5});
    const LibraryPsnrResult nflx = ComputeLibraryPsnr(pair.Reference(), pair.Reference(), {});
    // 10 log10(255^2 * 352 * 288 / 0.5) = 101.2..., rounded up; chroma a quarter of that.
    EXPECT_EQ(aom.plane[0].psnr, 102.0);
    EXPECT_EQ(aom.plane[1].psnr, 96.0);
    EXPECT_EQ(nflx.plane[0].psnr, 60.0);
    EXPECT_EQ(LibraryApsnr(0, aom.plane[0].samples, 255), 102.0);
}

} // namespace
} // namespace kalvimo::test
