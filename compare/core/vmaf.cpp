#include "vmaf.h"

#include "vmaf_features.h"
#include "vmaf_v0.6.1_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo {

double VmafPredict(const VmafFeatures& f)
{
    using namespace vmaf_model;
    const double raw[FeatureCount] = {f.adm2, f.motion2, f.vif[0], f.vif[1], f.vif[2], f.vif[3]};
    double x[FeatureCount];
    for (int i = 0; i < FeatureCount; ++i)
        x[i] = Slopes[i + 1] * raw[i] + Intercepts[i + 1];
    // nu-SVR with an RBF kernel, summed in the support vectors' order as libsvm sums
    double sum = 0;
    for (const SupportVector& sv : SupportVectors) {
        double distance = 0;
        for (int i = 0; i < FeatureCount; ++i) {
            const double d = x[i] - sv.x[i];
            distance += d * d;
        }
        sum += sv.coefficient * std::exp(-Gamma * distance);
    }
    sum -= Rho;
    const double score = (sum - Intercepts[0]) / Slopes[0];
    return score < ScoreMin ? ScoreMin : (score > ScoreMax ? ScoreMax : score);
}

struct VmafMeter::State {
    int width = 0, height = 0, depth = 8;
    const Executor* executor = nullptr; // the meter's threads
    std::int64_t pairs = 0;     // pairs measured, numbering their scores
    std::int64_t lastFrame = -1; // the reference frame given last; its blur is blurCurrent
    double lastMotion = 0;      // that frame's change from the one before (0 when not given)
    bool finished = false;
    std::vector<std::uint16_t> blurPrevious, blurCurrent;
    vmaf_detail::AdmWorkspace adm;
    vmaf_detail::VifWorkspace vif;
    // the last pair measured, waiting for the next reference's motion
    std::optional<VmafFrameScore> pending;
    std::int64_t pendingFrame = 0;
    double pendingMotion = 0; // its reference's change from the previous one
    VmafPool pool; // the scores so far, in index order as the library sums them

    void Check(const PlaneView& p) const
    {
        if (p.width != width || p.height != height || p.depth != depth)
            throw std::invalid_argument("VMAF pair of " + std::to_string(p.width) + " x " + std::to_string(p.height) + " at " + std::to_string(p.depth) +
                                        " bits given to a meter of " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                                        std::to_string(depth) + " bits");
        if (finished)
            throw std::logic_error("VMAF pair added after the sequence was finished");
    }

    vmaf_detail::Luma LumaOf(const PlaneView& p) const { return {p.data, p.stride, width, height, depth}; }

    VmafFrameScore Complete(double motion2)
    {
        VmafFrameScore s = *pending;
        pending.reset();
        s.features.motion2 = motion2;
        s.vmaf = VmafPredict(s.features);
        pool.Add(s.vmaf);
        return s;
    }
};

VmafMeter::VmafMeter(int width, int height, int depth, const Executor& executor)
{
    if (width < VmafMinimumSide || height < VmafMinimumSide)
        throw std::invalid_argument("VMAF needs frames of at least " + std::to_string(VmafMinimumSide) + " x " + std::to_string(VmafMinimumSide) +
                                    " samples, not " + std::to_string(width) + " x " + std::to_string(height));
    if (depth < 8 || depth > 16)
        throw std::invalid_argument("VMAF takes 8 to 16 bits per sample, not " + std::to_string(depth));
    state_ = std::make_unique<State>();
    state_->width = width;
    state_->height = height;
    state_->depth = depth;
    state_->executor = &executor;
}

VmafMeter::~VmafMeter() = default;

std::optional<VmafFrameScore> VmafMeter::Reference(std::int64_t frame, const PlaneView& reference)
{
    State& s = *state_;
    s.Check(reference);
    if (frame <= s.lastFrame)
        throw std::logic_error("VMAF reference frames must come in increasing order");
    s.blurPrevious.swap(s.blurCurrent);
    vmaf_detail::MotionBlur(s.LumaOf(reference), s.blurCurrent);
    // The library's motion of a frame is its change from the frame before;
    // the first frame has none (0).
    const bool follows = s.lastFrame >= 0 && frame == s.lastFrame + 1;
    s.lastMotion = follows ? vmaf_detail::MotionDifference(s.blurPrevious, s.blurCurrent, s.width, s.height) : 0.0;
    s.lastFrame = frame;
    std::optional<VmafFrameScore> done;
    if (s.pending) {
        // motion2: the smaller of the pair's own motion and the next frame's;
        // a pair whose next frame the clip lacks keeps its own.
        done = s.Complete(s.pendingFrame + 1 == frame ? std::min(s.pendingMotion, s.lastMotion) : s.pendingMotion);
    }
    return done;
}

void VmafMeter::Pair(const PlaneView& reference, const PlaneView& distorted)
{
    State& s = *state_;
    s.Check(reference);
    s.Check(distorted);
    if (s.lastFrame < 0 || s.pending)
        throw std::logic_error("VMAF pair measured without its reference frame given first");
    VmafFrameScore current;
    current.index = s.pairs++;
    // ADM beside VIF where the executor allows (they share nothing).
    const vmaf_detail::Luma ref = s.LumaOf(reference), dis = s.LumaOf(distorted);
    double adm2 = 0;
    vmaf_detail::VifScores vif;
    s.executor->Both([&] { adm2 = vmaf_detail::ComputeAdm2(ref, dis, s.adm); }, [&] { vif = vmaf_detail::ComputeVif(ref, dis, s.vif, *s.executor); });
    for (int i = 0; i < 4; ++i)
        current.features.vif[i] = vif.scale[i];
    current.features.adm2 = adm2;
    s.pending = current;
    s.pendingFrame = s.lastFrame;
    // A sequence's first frame has no motion: the library's motion2 of its
    // first pair is 0 whatever follows.
    s.pendingMotion = s.lastFrame == 0 ? 0.0 : s.lastMotion;
}

std::optional<VmafFrameScore> VmafMeter::Add(const PlaneView& reference, const PlaneView& distorted)
{
    std::optional<VmafFrameScore> done = Reference(state_->lastFrame + 1, reference);
    Pair(reference, distorted);
    return done;
}

std::optional<VmafFrameScore> VmafMeter::Finish()
{
    State& s = *state_;
    if (s.finished || !s.pending)
        return std::nullopt;
    s.finished = true;
    return s.Complete(s.pendingMotion);
}

VmafPooled VmafMeter::Pooled() const
{
    return state_->pool.Result();
}

void VmafPool::Add(double score)
{
    sum_ += score;
    inverseSum_ += 1. / (score + 1.);
    if (count_ == 0 || score < min_)
        min_ = score;
    ++count_;
}

VmafPooled VmafPool::Result() const
{
    VmafPooled p;
    p.count = count_;
    if (count_ == 0)
        return p;
    p.mean = sum_ / static_cast<double>(count_);
    p.harmonicMean = static_cast<double>(count_) / inverseSum_ - 1.0;
    p.min = min_;
    return p;
}

} // namespace kalvimo
