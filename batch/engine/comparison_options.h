// What a comparison is asked to compare and measure: the clips, the
// sampling, the measures and the sets. What is written of it (files,
// --frames, parts) is the command line's affair; the engine is told only how
// many worst pairs each encoding's result names.
#pragma once

#include "bd_rate.h"
#include "measures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

// Encodings of one source by one encoder at several rates, named by the
// user: a rate–quality curve.
struct EncodingSet {
    std::string name;
    std::vector<std::string> files;
};

struct ComparisonOptions {
    std::string source;
    std::vector<std::string> encodings; // every set's files among them, after the ones given alone
    std::vector<EncodingSet> sets;      // --set, the anchor first
    BdMethod bdMethod = BdMethod::Pchip;
    std::vector<std::string> bdQualities; // --bd-quality: at most one per measure; the others' curves use their first
    std::optional<std::int64_t> start, step, count, dist;
    bool distAuto = false;                   // --dist auto: each encoding at the offset its pictures match best
    bool skipMissing = false;                // skip pairs outside a clip instead of stopping
    std::vector<std::string> measures;       // the measures turned on beside Kalvimo's (--psnr, --ssim), by name
    std::string rankBy = GeneralizedMeasure; // the measure that ranks the encodings
    // The encode CAMBI judges banding for (--cambi-encode-size WxH,
    // --cambi-encode-depth BITS): "" and nothing for the picture's own.
    std::string cambiEncodeSize;
    std::optional<std::int64_t> cambiEncodeDepth;
    int threads = 0;                         // workers comparing segments at once; 0: one per core
    int worstKept = 0;                       // worst pairs per encoding the result names (EncodingResult::worst)
};

} // namespace kalvimo::batch
