// VMAF (model vmaf_v0.6.1) on the luma planes, as the VMAF library computes
// and pools it. Its motion feature compares each source frame with the ones
// before and after it, so a pair's score comes once the next source frame
// has been read.
#include "measures.h"

#include "vmaf.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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
    MeterHere(int width, int height, int depth, const Executor& executor) : m_meter(width, height, depth, executor) {}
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
    MeterThread(int width, int height, int depth, const Executor& executor)
        : m_meter(width, height, depth, executor), m_thread([this] { Run(); })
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

// Every source frame the comparison reads goes to the meter, so that each
// pair's motion comes from its source frame's own neighbours, as in a run
// over the whole clip, whatever the sampling. Where the frame size changes
// (in both clips, else the pairs are refused), the pairs of the new size
// are a clip of their own, as the VMAF library measures a clip: a new
// meter, whose first pair has no motion before it.
class VmafMeasurer final : public Measurer {
public:
    explicit VmafMeasurer(const Executor& executor) : m_executor(executor) {}

    void SourceFrame(std::int64_t frame, const YuvView& planes, PairSink& sink) override
    {
        const PlaneView& luma = planes.plane[0];
        if (m_meter && (luma.width != m_width || luma.height != m_height || luma.depth != m_depth))
            EndMeter(sink);
        if (!m_meter && luma.width >= VmafMinimumSide && luma.height >= VmafMinimumSide) {
            if (m_executor.Parallel())
                m_meter = std::make_unique<MeterThread>(luma.width, luma.height, luma.depth, m_executor);
            else
                m_meter = std::make_unique<MeterHere>(luma.width, luma.height, luma.depth, m_executor);
            m_width = luma.width;
            m_height = luma.height;
            m_depth = luma.depth;
        }
        if (m_meter) {
            m_meter->Reference(frame, luma);
            Store(sink);
        }
    }
    // The pair's source plane is the reference frame given last.
    void Add(const FrameView&, const PictureRows&, const YuvView*, const YuvView* b, PairSink& sink) override
    {
        m_meter->Pair(b->plane[0]);
        ++m_pairsInMeter;
        Store(sink);
    }
    void End(PairSink& sink) override { EndMeter(sink); }

private:
    void EndMeter(PairSink& sink)
    {
        if (!m_meter)
            return;
        m_meter->Finish();
        Store(sink);
        m_meter.reset();
        m_pairsBefore += m_pairsInMeter;
        m_pairsInMeter = 0;
    }

    // A meter numbers its pairs from 0; the sink, the encoding's from 0.
    void Store(PairSink& sink)
    {
        for (const VmafFrameScore& score : m_meter->Take())
            sink.Slots(static_cast<std::size_t>(m_pairsBefore + score.index))[0] = score.vmaf;
    }

    const Executor& m_executor;
    std::unique_ptr<Meter> m_meter;
    int m_width = 0, m_height = 0, m_depth = 0; // the meter's
    std::int64_t m_pairsBefore = 0;            // measured by the meters before it
    std::int64_t m_pairsInMeter = 0;
};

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

} // namespace

Measure VmafMeasure()
{
    return Measure{
        .name = "vmaf",
        .title = "VMAF",
        .always = false,
        .planes = true,
        .neighbours = true,
        .help = "VMAF, model vmaf_v0.6.1 (0 to 100), also of sampled pairs",
        .columns = {{"vmaf", nullptr, Format::Quality, "vmaf"}},
        .statistics = {{"VMAF", "average", "average", "vmaf", "VMAF"},
                       {"VMAF", "harmonic mean", "average", "vmaf_harmonic_mean", "harmonic"},
                       {"VMAF", "worst", "average", "vmaf_min", "worst"}},
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "VMAF average, largest",
        .rankingUnit = "",
        .bdQualities = {{"vmaf", "VMAF", 0, "mean"}, {"vmaf-harmonic", "VMAF harmonic mean", 1, "harmonic mean"}},
        .plots = {{"VMAF", "VMAF (0 to 100)", 0, true}},
        .caption = {{"VMAF", 0, ""}},
        .problem = Problem,
        .start = [](const MeasurerContext& context) { return std::make_unique<VmafMeasurer>(context.executor); },
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
