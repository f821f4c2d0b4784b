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
    std::int64_t fed = 0;
    bool finished = false;
    std::vector<std::uint16_t> blurPrevious, blurCurrent;
    vmaf_detail::AdmWorkspace adm;
    vmaf_detail::VifWorkspace vif;
    // the last pair fed, waiting for the next reference's motion
    VmafFrameScore pending;
    double pendingMotion = 0; // its reference's change from the previous one
    VmafPool pool; // the scores so far, in index order as the library sums them

    VmafFrameScore Complete(double motion2)
    {
        VmafFrameScore s = pending;
        s.features.motion2 = motion2;
        s.vmaf = VmafPredict(s.features);
        pool.Add(s.vmaf);
        return s;
    }
};

VmafMeter::VmafMeter(int width, int height, int depth)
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
}

VmafMeter::~VmafMeter() = default;

std::optional<VmafFrameScore> VmafMeter::Add(const PlaneView& reference, const PlaneView& distorted)
{
    State& s = *state_;
    for (const PlaneView* p : {&reference, &distorted})
        if (p->width != s.width || p->height != s.height || p->depth != s.depth)
            throw std::invalid_argument("VMAF pair of " + std::to_string(p->width) + " x " + std::to_string(p->height) + " at " + std::to_string(p->depth) +
                                        " bits given to a meter of " + std::to_string(s.width) + " x " + std::to_string(s.height) + " at " +
                                        std::to_string(s.depth) + " bits");
    if (s.finished)
        throw std::logic_error("VMAF pair added after the sequence was finished");

    const vmaf_detail::Luma ref{reference.data, reference.stride, s.width, s.height, s.depth};
    const vmaf_detail::Luma dis{distorted.data, distorted.stride, s.width, s.height, s.depth};

    VmafFrameScore current;
    current.index = s.fed;
    current.features.adm2 = vmaf_detail::ComputeAdm2(ref, dis, s.adm);
    const vmaf_detail::VifScores vif = vmaf_detail::ComputeVif(ref, dis, s.vif);
    for (int i = 0; i < 4; ++i)
        current.features.vif[i] = vif.scale[i];

    s.blurPrevious.swap(s.blurCurrent);
    vmaf_detail::MotionBlur(ref, s.blurCurrent);
    const double motion = s.fed == 0 ? 0.0 : vmaf_detail::MotionDifference(s.blurPrevious, s.blurCurrent, s.width, s.height);

    std::optional<VmafFrameScore> done;
    if (s.fed == 1)
        done = s.Complete(0.0); // the first pair has no previous reference
    else if (s.fed > 1)
        done = s.Complete(std::min(s.pendingMotion, motion));
    s.pending = current;
    s.pendingMotion = motion;
    ++s.fed;
    return done;
}

std::optional<VmafFrameScore> VmafMeter::Finish()
{
    State& s = *state_;
    if (s.finished || s.fed == 0)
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
