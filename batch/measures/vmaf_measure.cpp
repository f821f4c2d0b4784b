// VMAF on the luma planes, as the VMAF library computes and pools it, by
// the models vmaf_v0.6.1, its NEG variant (no gain from enhancement) and
// their 4K versions, all that are on scored from one pass. Its motion
// feature compares each source frame with the ones before and after it, so
// a pair's score comes once the next source frame has been read.
#include "measures.h"

#include "vmaf.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kalvimo::batch {
namespace {

// A luma plane copied out of a decoded picture, which its decoder reuses
// once the comparison asks for the next frame. Rows packed; the bytes are
// kept from copy to copy, so a copy of the same size allocates nothing.
struct LumaCopy {
    std::vector<std::uint8_t> bytes;
    PlaneView view;

    void From(const PlaneView& p)
    {
        const std::size_t row = static_cast<std::size_t>(p.width) * (p.depth > 8 ? 2 : 1);
        bytes.resize(row * static_cast<std::size_t>(p.height));
        for (int y = 0; y < p.height; ++y)
            std::memcpy(bytes.data() + row * static_cast<std::size_t>(y), p.data + p.stride * y, row);
        view = PlaneView{bytes.data(), static_cast<std::ptrdiff_t>(row), p.width, p.height, p.depth};
    }
};

// A VmafMeter fed the comparison's frames, and the scores it completed.
class Meter {
public:
    virtual ~Meter() = default;
    virtual void Reference(std::int64_t frame, const PlaneView& luma) = 0;
    virtual void Pair(const PlaneView& distorted) = 0;
    // Every call so far done, the last pair's score included.
    virtual void Finish() = 0;
    // The scores completed since the last call.
    virtual std::vector<VmafFrameScore> Take() = 0;
};

// The meter on the comparison's own thread, when the run has one thread.
class MeterHere final : public Meter {
public:
    MeterHere(int width, int height, int depth, const std::vector<VmafModel>& models, const Executor& executor)
        : m_meter(width, height, depth, models, executor)
    {
    }
    void Reference(std::int64_t frame, const PlaneView& luma) override
    {
        Keep(m_meter.Reference(frame, luma));
        m_reference.From(luma);
    }
    void Pair(const PlaneView& distorted) override { m_meter.Pair(m_reference.view, distorted); }
    void Finish() override { Keep(m_meter.Finish()); }
    std::vector<VmafFrameScore> Take() override { return std::exchange(m_scores, {}); }

private:
    void Keep(const std::optional<VmafFrameScore>& score)
    {
        if (score)
            m_scores.push_back(*score);
    }

    VmafMeter m_meter;
    LumaCopy m_reference; // the reference plane given last, which its decoder may reuse before its pair comes
    std::vector<VmafFrameScore> m_scores;
};

// A VmafMeter on a thread of the executor's, fed in order through a short
// queue of copied planes: the comparison decodes, converts and measures the
// next pairs while VMAF, by far the heaviest measure, works on the earlier
// ones. The meter sees exactly the calls it would see on the comparison's
// thread, so every score is the same; scores come back in the order they
// complete.
class MeterThread final : public Meter {
public:
    MeterThread(int width, int height, int depth, const std::vector<VmafModel>& models, const Executor& executor)
        : m_meter(width, height, depth, models, executor), m_thread([this] { Run(); })
    {
    }

    ~MeterThread() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    MeterThread(const MeterThread&) = delete;
    MeterThread& operator=(const MeterThread&) = delete;

    void Reference(std::int64_t frame, const PlaneView& luma) override { Submit(Job::Reference, frame, &luma); }
    void Pair(const PlaneView& distorted) override { Submit(Job::Pair, 0, &distorted); }

    void Finish() override
    {
        Submit(Job::Finish, 0, nullptr);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done == m_submitted; });
        Rethrow();
    }

    std::vector<VmafFrameScore> Take() override
    {
        std::lock_guard lock(m_mutex);
        Rethrow();
        return std::exchange(m_scores, {});
    }

private:
    // Jobs waiting at most; each holds a copied plane (2 MB at 1920 x 1080).
    static constexpr std::size_t QueueLength = 4;

    struct Job {
        enum Kind { Reference, Pair, Finish } kind;
        std::int64_t frame;
        std::unique_ptr<LumaCopy> plane;
    };

    void Submit(Job::Kind kind, std::int64_t frame, const PlaneView* plane)
    {
        std::unique_lock lock(m_mutex);
        Rethrow();
        m_changed.wait(lock, [&] { return m_queue.size() < QueueLength; });
        std::unique_ptr<LumaCopy> copy;
        if (plane) {
            if (!m_spare.empty()) {
                copy = std::move(m_spare.back());
                m_spare.pop_back();
            } else {
                copy = std::make_unique<LumaCopy>();
            }
            // Copied without the lock: the worker may go on meanwhile.
            lock.unlock();
            copy->From(*plane);
            lock.lock();
        }
        m_queue.push_back(Job{kind, frame, std::move(copy)});
        ++m_submitted;
        m_changed.notify_all();
    }

    void Rethrow()
    {
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

    void Run()
    {
        std::unique_ptr<LumaCopy> reference; // the plane of the reference frame given last
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_changed.notify_all();
            std::optional<VmafFrameScore> score;
            std::exception_ptr error;
            try {
                if (job.kind == Job::Reference) {
                    score = m_meter.Reference(job.frame, job.plane->view);
                    std::swap(reference, job.plane);
                } else if (job.kind == Job::Pair) {
                    m_meter.Pair(reference->view, job.plane->view);
                } else {
                    score = m_meter.Finish();
                }
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m_mutex);
                if (score)
                    m_scores.push_back(*score);
                if (error && !m_error)
                    m_error = error;
                if (job.plane)
                    m_spare.push_back(std::move(job.plane));
                ++m_done;
            }
            m_changed.notify_all();
        }
    }

    VmafMeter m_meter;
    std::mutex m_mutex;
    std::condition_variable m_changed; // the queue, the scores or the counts changed
    std::deque<Job> m_queue;
    std::vector<std::unique_ptr<LumaCopy>> m_spare;
    std::vector<VmafFrameScore> m_scores;
    std::exception_ptr m_error;
    std::uint64_t m_submitted = 0, m_done = 0;
    bool m_stop = false;
    std::thread m_thread; // last: started once everything above is made
};

// The VMAF models an encoding is scored by, from one meter: the VMAF
// measures on in the run, in the layout's order. The first one's measurer
// feeds the meter and hands each model's scores to the model's measurer;
// every measurer writes its own as it is next called.
struct VmafModels {
    std::vector<VmafModel> models;
    // Per model: scores not yet written, with the encoding's number of their pair.
    std::vector<std::vector<std::pair<std::int64_t, double>>> pending;
};

// Every source frame the comparison reads goes to the meter, so that each
// pair's motion comes from its source frame's own neighbours, as in a run
// over the whole clip, whatever the sampling. Where the frame size changes
// (in both clips, else the pairs are refused), the pairs of the new size
// are a clip of their own, as the VMAF library measures a clip: a new
// meter, whose first pair has no motion before it.
class VmafMeasurer final : public Measurer {
public:
    VmafMeasurer(const Executor& executor, std::shared_ptr<VmafModels> models, std::size_t model)
        : m_executor(executor), m_models(std::move(models)), m_model(model)
    {
    }

    void SourceFrame(std::int64_t frame, const YuvView& planes, PairSink& sink) override
    {
        if (m_model == 0) {
            const PlaneView& luma = planes.plane[0];
            if (m_meter && (luma.width != m_width || luma.height != m_height || luma.depth != m_depth))
                EndMeter();
            if (!m_meter && luma.width >= VmafMinimumSide && luma.height >= VmafMinimumSide) {
                if (m_executor.Parallel())
                    m_meter = std::make_unique<MeterThread>(luma.width, luma.height, luma.depth, m_models->models, m_executor);
                else
                    m_meter = std::make_unique<MeterHere>(luma.width, luma.height, luma.depth, m_models->models, m_executor);
                m_width = luma.width;
                m_height = luma.height;
                m_depth = luma.depth;
            }
            if (m_meter) {
                m_meter->Reference(frame, luma);
                Take();
            }
        }
        Write(sink);
    }
    // The pair's source plane is the reference frame given last.
    void Add(const FrameView&, const PictureRows&, const YuvView*, const YuvView* b, PairSink& sink) override
    {
        if (m_model == 0) {
            m_meter->Pair(b->plane[0]);
            ++m_pairsInMeter;
            Take();
        }
        Write(sink);
    }
    void End(PairSink& sink) override
    {
        if (m_model == 0)
            EndMeter();
        Write(sink);
    }

private:
    void EndMeter()
    {
        if (!m_meter)
            return;
        m_meter->Finish();
        Take();
        m_meter.reset();
        m_pairsBefore += m_pairsInMeter;
        m_pairsInMeter = 0;
    }

    // The meter's completed scores, to each model's measurer. A meter
    // numbers its pairs from 0; the encoding, from 0 over all its meters.
    void Take()
    {
        for (const VmafFrameScore& score : m_meter->Take())
            for (std::size_t m = 0; m < m_models->models.size(); ++m)
                m_models->pending[m].emplace_back(m_pairsBefore + score.index, score.scores[m]);
    }

    void Write(PairSink& sink)
    {
        for (const auto& [pair, score] : m_models->pending[m_model])
            sink.Slots(static_cast<std::size_t>(pair))[0] = score;
        m_models->pending[m_model].clear();
    }

    const Executor& m_executor;
    std::shared_ptr<VmafModels> m_models;
    std::size_t m_model; // among m_models->models; the first feeds the meter
    std::unique_ptr<Meter> m_meter;
    int m_width = 0, m_height = 0, m_depth = 0; // the meter's
    std::int64_t m_pairsBefore = 0;            // measured by the meters before it
    std::int64_t m_pairsInMeter = 0;
};

// The measures of the VMAF models, in the order of the measure table.
struct ModelMeasure {
    VmafModel model;
    const char* name;
};
constexpr ModelMeasure ModelMeasures[] = {
    {VmafModel::V061, "vmaf"}, {VmafModel::V061Neg, "vmaf-neg"}, {VmafModel::FourKV061, "vmaf-4k"}, {VmafModel::FourKV061Neg, "vmaf-4k-neg"}};

MeasurerMaker StartModel(VmafModel model)
{
    return [model](const MeasurerContext& context) {
        std::shared_ptr<void>& shared = context.shared["vmaf"];
        if (!shared) {
            auto models = std::make_shared<VmafModels>();
            for (const Measure* m : context.layout.On())
                for (const ModelMeasure& mm : ModelMeasures)
                    if (std::string(m->name) == mm.name)
                        models->models.push_back(mm.model);
            models->pending.resize(models->models.size());
            shared = models;
        }
        auto models = std::static_pointer_cast<VmafModels>(shared);
        const auto at = std::find(models->models.begin(), models->models.end(), model);
        return std::make_unique<VmafMeasurer>(context.executor, models, static_cast<std::size_t>(at - models->models.begin()));
    };
}

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    VmafPool pool;
    for (const double* p : pairs)
        pool.Add(p[0]);
    const VmafPooled pooled = pool.Result();
    return {pooled.mean, pooled.harmonicMean, pooled.min};
}

std::optional<std::string> Problem(const YuvView& planes)
{
    if (planes.plane[0].width < VmafMinimumSide || planes.plane[0].height < VmafMinimumSide)
        return "its planes are " + PlanesText(planes) + ", and VMAF needs pictures of at least " + std::to_string(VmafMinimumSide) + " x "
               + std::to_string(VmafMinimumSide) + " pixels";
    return std::nullopt;
}


// A model's measure: its statistics and outputs keyed by key ("vmaf_neg").
Measure ModelMeasureOf(VmafModel model, const char* name, const char* title, const char* key, const char* logName, const char* help)
{
    // Strings that live as long as the table: the keys of the pooled values.
    static std::vector<std::unique_ptr<std::string>> texts;
    auto text = [](std::string t) {
        texts.push_back(std::make_unique<std::string>(std::move(t)));
        return texts.back()->c_str();
    };
    const std::string k = key, n = name;
    return Measure{
        .name = name,
        .title = title,
        .always = false,
        .planes = true,
        .neighbours = true,
        .help = help,
        .columns = {{key, nullptr, Format::Quality, logName}},
        .statistics = {{title, "average", "average", key, title},
                       {title, "harmonic mean", "average", text(k + "_harmonic_mean"), "harmonic"},
                       {title, "worst", "average", text(k + "_min"), "worst"}},
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = text(std::string(title) + " average, largest"),
        .rankingUnit = "",
        .bdQualities = {{name, title, 0, "mean"}, {text(n + "-harmonic"), text(std::string(title) + " harmonic mean"), 1, "harmonic mean"}},
        .plots = {{title, text(std::string(title) + " (0 to 100)"), 0, true}},
        .caption = {{title, 0, ""}},
        .problem = Problem,
        .start = StartModel(model),
        .pool = Pool,
    };
}

} // namespace

Measure VmafMeasure()
{
    return ModelMeasureOf(VmafModel::V061, "vmaf", "VMAF", "vmaf", "vmaf", "VMAF, model vmaf_v0.6.1 (0 to 100), also of sampled pairs");
}

Measure VmafNegMeasure()
{
    return ModelMeasureOf(VmafModel::V061Neg, "vmaf-neg", "VMAF NEG", "vmaf_neg", "vmaf_neg",
                          "VMAF, model vmaf_v0.6.1neg: no gain from enhancement (sharpening, contrast)");
}

Measure Vmaf4kMeasure()
{
    return ModelMeasureOf(VmafModel::FourKV061, "vmaf-4k", "VMAF 4K", "vmaf_4k", "vmaf", "VMAF, model vmaf_4k_v0.6.1, for 4K pictures seen from 1.5 heights");
}

Measure Vmaf4kNegMeasure()
{
    return ModelMeasureOf(VmafModel::FourKV061Neg, "vmaf-4k-neg", "VMAF 4K NEG", "vmaf_4k_neg", "vmaf_neg", "VMAF, model vmaf_4k_v0.6.1neg");
}

} // namespace kalvimo::batch
