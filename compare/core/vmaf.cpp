/*
 * Scores picture pairs by running ADM, VIF and motion features through a support vector
 * regression, and pools the scores per model. A meter takes a reference frame first, which yields
 * its motion, then optionally the distorted picture for it. The measured pair is held back,
 * because its final motion also depends on the next reference; that next call, or the finishing
 * call at the end, scores and returns it. All steps share one state object, so the calls must come
 * in frame order.
 */
#include "vmaf.h"

#include "vmaf_4k_v0.6.1_model.h"
#include "vmaf_features.h"
#include "vmaf_v0.6.1_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo {
namespace {

// An SVM model's tables (the 4K model's support vectors are of the same type).
struct SvmModel {
    double gamma, rho;
    // Entry 0 of slopes and intercepts scales the score; entry i + 1 scales feature i.
    const double* slopes;
    const double* intercepts;
    double scoreMin, scoreMax;
    const vmaf_model::SupportVector* supportVectors;
    int supportVectorCount;
};

constexpr SvmModel Standard{vmaf_model::Gamma,          vmaf_model::Rho,      vmaf_model::Slopes, vmaf_model::Intercepts, vmaf_model::ScoreMin,
                            vmaf_model::ScoreMax,       vmaf_model::SupportVectors, vmaf_model::SupportVectorCount};
constexpr SvmModel FourK{vmaf_model_4k::Gamma,    vmaf_model_4k::Rho,      vmaf_model_4k::Slopes, vmaf_model_4k::Intercepts, vmaf_model_4k::ScoreMin,
                         vmaf_model_4k::ScoreMax, vmaf_model_4k::SupportVectors, vmaf_model_4k::SupportVectorCount};

// The NEG models are their plain model's SVM read on the gain-limited features.
const SvmModel& SvmOf(VmafModel model)
{
    return model == VmafModel::FourKV061 || model == VmafModel::FourKV061Neg ? FourK : Standard;
}

double Predict(const SvmModel& m, const VmafFeatures& f)
{
    using vmaf_model::FeatureCount;
    // The order is fixed by the model tables: slopes, intercepts and each support vector's x are
    // indexed the same way, so swapping two features would give wrong scores without any error.
    const double raw[FeatureCount] = {f.adm2, f.motion2, f.vif[0], f.vif[1], f.vif[2], f.vif[3]};
    double x[FeatureCount];
    for (int i = 0; i < FeatureCount; ++i)
        x[i] = m.slopes[i + 1] * raw[i] + m.intercepts[i + 1];
    // nu-SVR with an RBF kernel, summed in the support vectors' order as libsvm sums
    double sum = 0;
    for (int k = 0; k < m.supportVectorCount; ++k) {
        const vmaf_model::SupportVector& sv = m.supportVectors[k];
        double distance = 0;
        for (int i = 0; i < FeatureCount; ++i) {
            const double d = x[i] - sv.x[i];
            distance += d * d;
        }
        // The nearer a support vector lies to x, the more it counts: at distance 0 its whole
        // coefficient is added, and the share decays exponentially with the squared distance.
        sum += sv.coefficient * std::exp(-m.gamma * distance);
    }
    sum -= m.rho;
    // Undoes the score's own scaling, the inverse of the slope and intercept step applied to the
    // features, before the result is clamped to the model's range.
    const double score = (sum - m.intercepts[0]) / m.slopes[0];
    return score < m.scoreMin ? m.scoreMin : (score > m.scoreMax ? m.scoreMax : score);
}

} // namespace

std::string_view VmafModelName(VmafModel model)
{
    switch (model) {
    case VmafModel::V061: return "vmaf_v0.6.1";
    case VmafModel::V061Neg: return "vmaf_v0.6.1neg";
    case VmafModel::FourKV061: return "vmaf_4k_v0.6.1";
    case VmafModel::FourKV061Neg: return "vmaf_4k_v0.6.1neg";
    }
    return {};
}

// Searches by the names VmafModelName gives, so both directions agree. The match is exact,
// including case.
std::optional<VmafModel> VmafModelNamed(std::string_view name)
{
    for (const VmafModel m : VmafModels)
        if (VmafModelName(m) == name)
            return m;
    return std::nullopt;
}

bool VmafModelLimitsGain(VmafModel model) { return model == VmafModel::V061Neg || model == VmafModel::FourKV061Neg; }

double VmafPredict(const VmafFeatures& f) { return Predict(Standard, f); }

double VmafPredict(VmafModel model, const VmafFeatures& f) { return Predict(SvmOf(model), f); }

// What the meter carries between calls. At most one pair is pending, and it belongs to the
// reference frame given last.
struct VmafMeter::State {
    int width = 0, height = 0, depth = 8;
    std::vector<VmafModel> models;
    bool plain = false, limited = false; // which features the models read
    const Executor* executor = nullptr;  // the meter's threads
    std::int64_t pairs = 0;              // pairs measured, numbering their scores
    // Starting at -1 makes 0 the lowest frame number accepted and the first one Add uses.
    std::int64_t lastFrame = -1;         // the reference frame given last; its samples are in current
    double lastMotion = 0;               // that frame's change from the one before (0 when not given)
    bool finished = false;
    // the last two reference frames' luma, rows packed
    std::vector<std::uint8_t> previous, current;
    vmaf_detail::AdmWorkspace adm;
    vmaf_detail::VifWorkspace vif;
    // the last pair measured, waiting for the next reference's motion
    std::optional<VmafFrameScore> pending;
    std::int64_t pendingFrame = 0;
    double pendingMotion = 0;  // its reference's change from the previous one
    std::vector<VmafPool> pools; // each model's scores so far, in index order as the library sums them

    // Runs before a call changes any state. The size and depth must match because the buffers, the
    // motion and the views below use the meter's own values, not the plane's.
    void Check(const PlaneView& p) const
    {
        if (p.width != width || p.height != height || p.depth != depth)
            throw std::invalid_argument("VMAF pair of " + std::to_string(p.width) + " x " + std::to_string(p.height) + " at " + std::to_string(p.depth) +
                                        " bits given to a meter of " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                                        std::to_string(depth) + " bits");
        if (finished)
            throw std::logic_error("VMAF pair added after the sequence was finished");
    }

    // Samples deeper than 8 bits take two bytes each, so a row of 1920 samples is 1920 bytes at 8
    // bits and 3840 at 10.
    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * (depth == 8 ? 1 : 2); }
    vmaf_detail::Luma LumaOf(const PlaneView& p) const { return {p.data, p.stride, width, height, depth}; }
    vmaf_detail::Luma LumaOf(const std::vector<std::uint8_t>& packed) const
    {
        return {packed.data(), static_cast<std::ptrdiff_t>(RowBytes()), width, height, depth};
    }

    // Needs a pending pair and empties the slot, so a new pair can be measured. Motion comes from
    // the reference alone, hence both feature sets get the same value. The scores follow the order
    // of the models, and the first model's doubles as the main score.
    VmafFrameScore Complete(double motion2)
    {
        VmafFrameScore s = std::move(*pending);
        pending.reset();
        s.features.motion2 = motion2;
        s.limitedFeatures.motion2 = motion2;
        s.scores.resize(models.size());
        for (std::size_t m = 0; m < models.size(); ++m) {
            s.scores[m] = VmafPredict(models[m], VmafModelLimitsGain(models[m]) ? s.limitedFeatures : s.features);
            pools[m].Add(s.scores[m]);
        }
        s.vmaf = s.scores[0];
        return s;
    }
};

VmafMeter::VmafMeter(int width, int height, int depth, const Executor& executor)
    : VmafMeter(width, height, depth, {VmafModel::V061}, executor)
{
}

VmafMeter::VmafMeter(int width, int height, int depth, std::vector<VmafModel> models, const Executor& executor)
{
    if (width < VmafMinimumSide || height < VmafMinimumSide)
        throw std::invalid_argument("VMAF needs frames of at least " + std::to_string(VmafMinimumSide) + " x " + std::to_string(VmafMinimumSide) +
                                    " samples, not " + std::to_string(width) + " x " + std::to_string(height));
    if (depth < 8 || depth > 16)
        throw std::invalid_argument("VMAF takes 8 to 16 bits per sample, not " + std::to_string(depth));
    // Complete reads the first model's score unconditionally, so one model is the minimum.
    if (models.empty())
        throw std::invalid_argument("VMAF meter without a model");
    for (std::size_t i = 0; i < models.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (models[i] == models[j])
                throw std::invalid_argument("VMAF model " + std::string(VmafModelName(models[i])) + " asked for twice");
    state_ = std::make_unique<State>();
    state_->width = width;
    state_->height = height;
    state_->depth = depth;
    // Only the address is kept, so the executor must outlive the meter.
    state_->executor = &executor;
    for (const VmafModel m : models)
        (VmafModelLimitsGain(m) ? state_->limited : state_->plain) = true;
    // The pools are sized before the move below, which leaves the parameter's size unreliable.
    state_->pools.resize(models.size());
    state_->models = std::move(models);
}

// Defined here, where State is complete, as its owning pointer needs in order to delete it.
VmafMeter::~VmafMeter() = default;

const std::vector<VmafModel>& VmafMeter::Models() const { return state_->models; }

// Returns the previous pair's finished score, or nothing if none was pending. Frame numbers may
// skip, but a frame after a gap gets motion 0, since its true predecessor was not given.
std::optional<VmafFrameScore> VmafMeter::Reference(std::int64_t frame, const PlaneView& reference)
{
    State& s = *state_;
    s.Check(reference);
    if (frame <= s.lastFrame)
        throw std::logic_error("VMAF reference frames must come in increasing order");
    // Keep the frame's samples for the next one's motion.
    s.previous.swap(s.current);
    const std::size_t rowBytes = s.RowBytes();
    s.current.resize(rowBytes * static_cast<std::size_t>(s.height));
    for (int y = 0; y < s.height; ++y)
        std::memcpy(s.current.data() + rowBytes * static_cast<std::size_t>(y), reference.data + reference.stride * y, rowBytes);
    // The library's motion of a frame is its change from the frame before;
    // the first frame has none (0).
    const bool follows = s.lastFrame >= 0 && frame == s.lastFrame + 1;
    // Has to be set before the pending pair is completed below, which takes the smaller motion:
    // with 3.0 for the pair and 2.0 for this frame, motion2 becomes 2.0.
    s.lastMotion = follows ? vmaf_detail::MotionScore(vmaf_detail::MotionSad(s.LumaOf(s.previous), s.LumaOf(s.current), *s.executor), s.width, s.height)
                           : 0.0;
    s.lastFrame = frame;
    std::optional<VmafFrameScore> done;
    if (s.pending) {
        // motion2: the smaller of the pair's own motion and the next frame's;
        // a pair whose next frame the clip lacks keeps its own.
        done = s.Complete(s.pendingFrame + 1 == frame ? std::min(s.pendingMotion, s.lastMotion) : s.pendingMotion);
    }
    return done;
}

// Expects the same reference picture as the latest Reference call: the motion comes from that
// call, while ADM and VIF read the planes passed here.
void VmafMeter::Pair(const PlaneView& reference, const PlaneView& distorted)
{
    State& s = *state_;
    s.Check(reference);
    s.Check(distorted);
    // A pair still pending means this reference already has its distorted picture; a second one
    // would overwrite an unscored result.
    if (s.lastFrame < 0 || s.pending)
        throw std::logic_error("VMAF pair measured without its reference frame given first");
    VmafFrameScore current;
    // Counts measured pairs, not frames: pairs on frames 0, 5 and 10 get the indices 0, 1 and 2.
    current.index = s.pairs++;
    // ADM beside VIF where the executor allows (they share nothing).
    const vmaf_detail::Luma ref = s.LumaOf(reference), dis = s.LumaOf(distorted);
    vmaf_detail::Adm2Scores adm;
    vmaf_detail::VifScores vif{};
    // Each task writes only its own result and workspace, which lets them run at the same time.
    // Both results are read only after the call returns.
    s.executor->Both([&] { adm = vmaf_detail::ComputeAdm2(ref, dis, s.plain, s.limited, s.adm); },
                     [&] { vif = vmaf_detail::ComputeVif(ref, dis, s.limited, s.vif, *s.executor); });
    if (s.plain) {
        current.features.adm2 = adm.plain;
        for (int i = 0; i < 4; ++i)
            current.features.vif[i] = vif.scale[i];
    }
    if (s.limited) {
        current.limitedFeatures.adm2 = adm.limited;
        for (int i = 0; i < 4; ++i)
            current.limitedFeatures.vif[i] = vif.limited[i];
    }
    s.pending = std::move(current);
    s.pendingFrame = s.lastFrame;
    // A sequence's first frame has no motion: the library's motion2 of its
    // first pair is 0 whatever follows.
    s.pendingMotion = s.lastFrame == 0 ? 0.0 : s.lastMotion;
}

// Numbers the frames consecutively, so each call returns the score of the pair before it and the
// first returns nothing. Finish hands out the last one.
std::optional<VmafFrameScore> VmafMeter::Add(const PlaneView& reference, const PlaneView& distorted)
{
    std::optional<VmafFrameScore> done = Reference(state_->lastFrame + 1, reference);
    Pair(reference, distorted);
    return done;
}

// With no next reference to compare, the last pair keeps its own motion. Later pictures are then
// refused and a repeated call returns nothing. Without a pending pair the meter stays open.
std::optional<VmafFrameScore> VmafMeter::Finish()
{
    State& s = *state_;
    if (s.finished || !s.pending)
        return std::nullopt;
    s.finished = true;
    return s.Complete(s.pendingMotion);
}

VmafPooled VmafMeter::Pooled() const { return Pooled(0); }

// Covers completed pairs only, so the last pair counts only after Finish. An index past the models
// throws std::out_of_range.
VmafPooled VmafMeter::Pooled(std::size_t model) const { return state_->pools.at(model).Result(); }

void VmafPool::Add(double score)
{
    sum_ += score;
    // The added 1 keeps a score of 0 from dividing by zero; Result takes it off again. Scores 1
    // and 3 give 1/2 + 1/4 = 0.75, and 2 / 0.75 - 1 is about 1.67, against a mean of 2.
    inverseSum_ += 1. / (score + 1.);
    if (count_ == 0 || score < min_)
        min_ = score;
    if (count_ == 0 || score > max_)
        max_ = score;
    // Comes last because the tests above use a count of 0 to let the first score set both
    // extremes.
    ++count_;
}

VmafPooled VmafPool::Result() const
{
    VmafPooled p;
    p.count = count_;
    // An empty pool returns the defaults, as both means would otherwise divide zero by zero.
    if (count_ == 0)
        return p;
    p.mean = sum_ / static_cast<double>(count_);
    p.harmonicMean = static_cast<double>(count_) / inverseSum_ - 1.0;
    p.min = min_;
    p.max = max_;
    return p;
}

} // namespace kalvimo
