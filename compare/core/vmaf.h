// VMAF (models vmaf_v0.6.1, vmaf_v0.6.1neg, vmaf_4k_v0.6.1 and
// vmaf_4k_v0.6.1neg, without their optional score transform) of a sequence
// of frame pairs, computed as the VMAF library (libvmaf 3.2.0) computes it
// with its integer features, so that every value agrees with the library's
// `vmaf` command (its plain C code; see ComputeAdm2 in vmaf_adm.cpp for the
// one place where its x86 SIMD code gives other values). Plain C++: the
// caller hands in each pair's luma planes, in order.
#pragma once

#include "executor.h"
#include "quality_measures.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kalvimo {

// The models, as the library names them. The NEG models ("no enhancement
// gain") read ADM and VIF with their enhancement gain limited to 1, so a
// sharpened or contrast-boosted picture scores no better than its source;
// the 4K ones are trained for 4K pictures viewed at 1.5 picture heights.
enum class VmafModel { V061, V061Neg, FourKV061, FourKV061Neg };
inline constexpr VmafModel VmafModels[] = {VmafModel::V061, VmafModel::V061Neg, VmafModel::FourKV061, VmafModel::FourKV061Neg};

// "vmaf_v0.6.1", "vmaf_v0.6.1neg", "vmaf_4k_v0.6.1", "vmaf_4k_v0.6.1neg".
std::string_view VmafModelName(VmafModel model);
// The model of that name; nothing for a name not listed above.
std::optional<VmafModel> VmafModelNamed(std::string_view name);
// Whether the model reads the gain-limited features (the NEG ones).
bool VmafModelLimitsGain(VmafModel model);

// The features the model reads, per pair.
struct VmafFeatures {
    double adm2 = 0;    // detail loss, 1 for identical pictures
    double motion2 = 0; // mean blurred-luma change to the nearer neighbour, 8-bit units
    double vif[4] = {}; // visual information fidelity at scales 0..3, 1 for identical pictures
};

struct VmafFrameScore {
    std::int64_t index = 0; // the pair's number, from 0 in feeding order
    double vmaf = 0;        // the meter's first model's score, 0..100
    std::vector<double> scores; // each of the meter's models' score, in its order
    // The features with the library's default gain limits (the library's
    // integer_adm2, integer_vif_scaleN), measured when a model of the meter
    // reads them, else 0 but motion2.
    VmafFeatures features;
    // With the enhancement gain limited to 1 (integer_adm2_egl_1,
    // integer_vif_scaleN_egl_1), measured when a NEG model is among the
    // meter's, else 0 but motion2; motion2 is the same as features'.
    VmafFeatures limitedFeatures;
};

// A sequence's scores pooled as the library pools them: the mean, the
// harmonic mean n / sum(1 / (s + 1)) - 1, the minimum and the maximum.
struct VmafPooled {
    std::int64_t count = 0;
    double mean = 0;
    double harmonicMean = 0;
    double min = 0;
    double max = 0;
};

// Pools scores added in order, with the library's arithmetic.
class VmafPool {
public:
    void Add(double score);
    VmafPooled Result() const;

private:
    std::int64_t count_ = 0;
    double sum_ = 0, inverseSum_ = 0, min_ = 0, max_ = 0;
};

// The smallest width and height the features are defined for (the library
// refuses 32 and below).
inline constexpr int VmafMinimumSide = 33;

// vmaf_v0.6.1's prediction from a pair's features, clipped to 0..100.
double VmafPredict(const VmafFeatures& features);
// A model's prediction from the features it reads (the gain-limited ones
// for a NEG model), clipped to 0..100.
double VmafPredict(VmafModel model, const VmafFeatures& features);

// Measures pairs fed one at a time. A pair's motion2 is the smaller of its
// reference's change from the previous reference frame and the next one's
// change from it (0 for a clip's first frame; a clip's last frame keeps its
// own change), so a pair's score is known once the next reference frame has
// been given, or at Finish(). Holds the last two reference pictures' luma,
// one pending score and the features' working planes. Several models are scored from one pass: they share
// motion, and a NEG model beside a plain one shares ADM's wavelet levels and
// VIF's filtering with it; only the gain-limited steps are done twice.
class VmafMeter {
public:
    // Throws std::invalid_argument for a side below VmafMinimumSide or a
    // depth outside 8..16. The filters of a pair work on executor's threads,
    // which must outlive the meter. Scores vmaf_v0.6.1.
    VmafMeter(int width, int height, int depth, const Executor& executor = Executor::OneThread());
    // Scores each of models (not empty, none twice, else
    // std::invalid_argument), VmafFrameScore::scores in this order.
    VmafMeter(int width, int height, int depth, std::vector<VmafModel> models, const Executor& executor = Executor::OneThread());
    ~VmafMeter();
    VmafMeter(const VmafMeter&) = delete;
    VmafMeter& operator=(const VmafMeter&) = delete;

    // Pairs of consecutive frames of a clip, the first being its frame 0:
    // measures a pair (luma planes of the meter's size and depth, else
    // std::invalid_argument) and returns the previous pair's score, now
    // complete; nothing for the first pair.
    std::optional<VmafFrameScore> Add(const PlaneView& reference, const PlaneView& distorted);

    // Pairs taken from anywhere in a clip (sampled frames): give every
    // reference frame that a pair lies on or next to, numbered in the clip
    // and in increasing order, with Reference; after a frame that is a
    // pair's, measure the pair with Pair (the same reference plane). A frame
    // next to a pair's that the clip lacks is simply not given. Reference
    // returns the score of the pair before it that it completes.
    std::optional<VmafFrameScore> Reference(std::int64_t frame, const PlaneView& reference);
    void Pair(const PlaneView& reference, const PlaneView& distorted);

    // Ends the sequence: the last pair's score (nothing if no pair is
    // waiting, or Finish() was called already).
    std::optional<VmafFrameScore> Finish();

    const std::vector<VmafModel>& Models() const;

    // The first model's scores returned so far, pooled.
    VmafPooled Pooled() const;
    // The scores of Models()[model] returned so far, pooled.
    VmafPooled Pooled(std::size_t model) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kalvimo
