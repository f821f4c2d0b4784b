// The pair stage: a segment's sampled source frames, each with its partner
// in every encoding, measured as they are read.
#include "stages.h"

#include "errors.h"
#include "frame_stream.h"
#include "path_text.h"
#include "widened_planes.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace kalvimo::batch {
namespace {

// The end of a stretch that runs to its clip's end.
constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();
// Frame rates closer than this share count as the same.
constexpr double RateTolerance = 0.001;

std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

struct Encoding {
    std::size_t index = 0; // among the encodings
    std::unique_ptr<ClipReader> reader;
    EncodingResult result;
    bool active = true;
    // Per measure turned on: its measurer, whether it can be computed on
    // this encoding's planes (decided at its first pair), and the pairs
    // handed to it, in order.
    std::vector<std::unique_ptr<Measurer>> measurers;
    std::unique_ptr<std::map<std::string, std::shared_ptr<void>>> shared; // what the measurers share (MeasurerContext)
    std::vector<bool> computable;
    std::vector<std::vector<std::size_t>> added;
    bool planesChecked = false;
    // The depth its measures on the planes compare pairs at: the deeper of
    // the source's and its own (their first pictures'), as FFmpeg measures
    // a pair of two depths after making the shallower clip deeper. Planes
    // shallower than that are widened into these pictures, kept from pair
    // to pair; a pair of equal depths is measured as it is.
    int depth = 0;
    bool fullRange = false; // its pictures state full range
    WidenedPicture widenedSource, widenedEncoded;
    std::int64_t widenedSourceFrame = -1; // the source frame widenedSource holds (-1: none)
};

// Where a measurer's values for its k-th pair go.
class EncodingSlots final : public PairSink {
public:
    EncodingSlots(Encoding& e, std::size_t measure, std::size_t offset) : m_e(e), m_measure(measure), m_offset(offset) {}
    double* Slots(std::size_t pair) override { return m_e.result.pairs[m_e.added[m_measure][pair]].values.data() + m_offset; }

private:
    Encoding& m_e;
    std::size_t m_measure, m_offset;
};

// Why the measures on the planes cannot be computed for the pair, compared
// at depth bits, or nothing.
std::optional<std::string> QualityProblem(const std::optional<YuvView>& source, const std::optional<YuvView>& encoded, int depth)
{
    if (!source || !encoded)
        return std::string(source ? "its" : "the source's") + " pictures are not YUV";
    for (int c = 0; c < 3; ++c) {
        const PlaneView &a = source->plane[c], &b = encoded->plane[c];
        if (a.width != b.width || a.height != b.height || a.depth > depth || b.depth > depth)
            return "its planes are " + PlanesText(*encoded) + ", the source's " + PlanesText(*source);
    }
    return std::nullopt;
}

bool Shallower(const YuvView& planes, int depth)
{
    return planes.plane[0].depth < depth || planes.plane[1].depth < depth || planes.plane[2].depth < depth;
}

std::string MissingFrame(const std::string& file, std::int64_t frame, const media::FrameStream& stream)
{
    std::string text = "frame " + std::to_string(frame) + " of " + QuotedPath(file) + " does not exist: ";
    if (frame < 0)
        text += "frames are counted from 0";
    else
        text += "the clip has " + std::to_string(stream.FrameCount()) + " frames";
    return text + ". Give --skip-missing to skip pairs outside a clip.";
}

void WarnAboutDamage(const std::string& file, const media::FrameStream& stream, std::vector<Warning>& warnings)
{
    const media::StreamDamage damage = stream.Damage();
    if (damage.packets > 0 || damage.pictures > 0 || damage.errors > 0)
        warnings.push_back(warning::Damaged{file, damage.packets, damage.pictures, damage.errors});
    if (!damage.readError.empty())
        warnings.push_back(warning::ReadingStopped{file, damage.readError});
}

// One segment's reading of its clips: opens them (in their stretches), pairs
// the sampled source frames in [job.first, job.end) and tells what it
// found. Used once.
class SegmentRun {
    // What the options say of the measures (checked when they were read).
    static MeasureSettings SettingsOf(const ComparisonOptions& options)
    {
        MeasureSettings settings;
        if (!options.cambiEncodeSize.empty()) {
            const std::size_t x = options.cambiEncodeSize.find('x');
            settings.cambiEncodeWidth = std::stoi(options.cambiEncodeSize.substr(0, x));
            settings.cambiEncodeHeight = std::stoi(options.cambiEncodeSize.substr(x + 1));
        }
        settings.cambiEncodeDepth = static_cast<int>(options.cambiEncodeDepth.value_or(0));
        return settings;
    }

public:
    SegmentRun(const ComparisonPlan& plan, const SegmentJob& job, const Executor& executor, const std::function<void(std::int64_t)>& progress)
        : m_plan(plan), m_options(plan.options), m_settings(SettingsOf(plan.options)), m_job(job), m_executor(executor), m_progress(progress),
          m_result(plan.described)
    {
    }

    SegmentOutcome Run()
    {
        SegmentOutcome out;
        try {
            try {
                Open();
                const std::size_t opened = m_result.warnings.size();
                Pair();
                Finish(out);
                for (std::size_t w = opened; w < m_result.warnings.size(); ++w)
                    out.pairWarnings.emplace_back(m_warningEncoding[w - opened], m_result.warnings[w]);
                m_result.warnings.resize(opened);
            } catch (const media::NumberingLost&) {
                out.numberingLost = true;
            } catch (const media::MediaError& e) {
                throw BatchError(ExitUnreadableClip, PathText(e.what()));
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        out.result = std::move(m_result);
        return out;
    }

private:
    // An encoding's large pictures are converted band by band as they are
    // read, never held whole (the source's are: every encoding reads them);
    // so a 2160p pair holds one RGB picture, not two.
    static std::unique_ptr<ClipReader> OpenReader(const std::string& file, std::function<bool(std::int64_t)> compared,
                                                  std::optional<FrameWindows> thumbnails, const ClipReading& reading)
    {
        try {
            return std::make_unique<ClipReader>(file, std::move(compared), thumbnails, reading);
        } catch (const media::NumberingLost&) {
            throw;
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, PathText(e.what()));
        }
    }

    void Open()
    {
        BatchResult& result = m_result;
        const bool distAuto = m_options.distAuto;
        std::function<bool(std::int64_t)> read = [&plan = m_plan](std::int64_t f) { return plan.Sampled(f); };
        if (m_plan.neighbours)
            read = [&plan = m_plan](std::int64_t f) { return plan.Sampled(f) || plan.Sampled(f - 1) || plan.Sampled(f + 1); };
        ClipReading sourceReading;
        sourceReading.planes = m_plan.planes;
        sourceReading.stretch = m_job.source.points ? &m_job.source : nullptr;
        sourceReading.thumbnailsFrom = m_job.first;
        sourceReading.rowsOnDemand = false;
        sourceReading.readAhead = m_executor.Parallel();
        m_source = OpenReader(m_options.source, read, distAuto ? std::nullopt : std::optional(m_plan.sourceWindows), sourceReading);
        const media::FrameStream& original = m_source->Stream();
        m_sourceFullRange = original.Colours().range == AVCOL_RANGE_JPEG;
        result.sourceWidth = original.Width();
        result.sourceHeight = original.Height();
        result.sourceStream = original.Description();
        for (std::size_t k = 0; k < m_options.encodings.size(); ++k) {
            const std::string& file = m_options.encodings[k];
            // Each source frame's partner at the offset of its stretch.
            const std::function<bool(std::int64_t)> compared = [&plan = m_plan, k](std::int64_t g) {
                if (!plan.described.distAuto)
                    return plan.Sampled(g - plan.described.dist);
                for (const OffsetStretch& s : plan.found[k])
                    if (plan.Sampled(g - s.offset) && OffsetIn(plan.found[k], g - s.offset) == s.offset)
                        return true;
                return false;
            };
            Encoding e;
            e.index = k;
            e.shared = std::make_unique<std::map<std::string, std::shared_ptr<void>>>();
            for (const Measure* m : result.layout.On()) {
                e.measurers.push_back(m->start(MeasurerContext{m_executor, result.layout, *e.shared, m_settings}));
                e.computable.push_back(!m->planes);
                e.added.emplace_back();
            }
            ClipReading reading;
            reading.planes = m_plan.planes;
            reading.stretch = m_job.encodings[k].points ? &m_job.encodings[k] : nullptr;
            reading.thumbnailsFrom = m_job.thumbnailsFrom[k];
            reading.readAhead = m_executor.Parallel();
            e.reader = OpenReader(file, compared, distAuto ? std::nullopt : std::optional(m_plan.encodingWindows), reading);
            e.result.file = file;
            e.result.stream = e.reader->Stream().Description();
            e.result.offsets = m_plan.found[k];
            e.result.offsetFound = distAuto && std::any_of(m_plan.found[k].begin(), m_plan.found[k].end(), [](const OffsetStretch& s) {
                                       return s.match.clear;
                                   });
            const media::FrameStream& stream = e.reader->Stream();
            e.depth = std::max(stream.Depth(), original.Depth());
            e.fullRange = stream.Colours().range == AVCOL_RANGE_JPEG;
            if (stream.Width() != original.Width() || stream.Height() != original.Height())
                throw BatchError(ExitUnreadableClip, QuotedPath(file) + " is " + SizeText(stream.Width(), stream.Height()) + " pixels and the source "
                                                         + QuotedPath(m_options.source) + " " + SizeText(original.Width(), original.Height())
                                                         + ": only frames of one size can be compared.");
            if (media::ColoursConflict(stream.Colours(), original.Colours()))
                result.warnings.push_back(warning::ColoursDiffer{file, media::DescribeColours(stream.Colours()), m_options.source,
                                                                 media::DescribeColours(original.Colours())});
            if (stream.FrameRate() > 0 && original.FrameRate() > 0
                && std::abs(stream.FrameRate() - original.FrameRate()) > RateTolerance * original.FrameRate())
                result.warnings.push_back(warning::RateDiffers{file, stream.FrameRate(), original.FrameRate()});
            m_encodings.push_back(std::move(e));
        }
    }

    // Every sampled source frame of the segment with its partner in each
    // encoding.
    void Pair()
    {
        const BatchResult& result = m_result;
        const media::FrameStream& original = m_source->Stream();
        std::int64_t i = 0;
        if (m_job.first > result.start)
            i = (m_job.first - result.start + result.step - 1) / result.step;
        std::int64_t lastPaired = -1; // the last source frame paired, unless the frame after it was read already (-1: none)
        for (; !result.count || i < *result.count; ++i) {
            const std::int64_t f = result.start + result.step * i;
            if (f >= m_job.end)
                break;
            lastPaired = -1;
            ++m_sampledDone;
            if (m_plan.neighbours && f - 1 >= 0 && f - 1 > m_lastSourceRead)
                ReadNeighbour(f - 1);
            const auto picture = m_source->Frame(f);
            if (!picture) {
                if (!result.count) {
                    m_stopped = true;
                    break;
                }
                if (!m_options.skipMissing)
                    throw BatchError(ExitBadArguments, MissingFrame(m_options.source, f, original));
                if (original.FrameCount() >= 0 && f >= original.FrameCount()) {
                    m_stopped = true;
                    break; // every later pair lies past the source's end too
                }
                continue;
            }
            m_lastSourceRead = f;
            const std::uint64_t sourcePrint = m_source->Fingerprint();
            std::optional<YuvView> sourcePlanes;
            if (m_plan.planes)
                sourcePlanes = m_source->Planes();
            if (m_plan.neighbours && sourcePlanes)
                GiveSourceFrame(f, *sourcePlanes);
            bool anyActive = false;
            for (Encoding& e : m_encodings) {
                if (!e.active)
                    continue;
                anyActive = true;
                PairWith(e, f, *picture, sourcePrint, sourcePlanes);
            }
            if (!anyActive) {
                m_stopped = true;
                break;
            }
            // The frame after, unless it is the next to be paired.
            if (m_plan.neighbours && (result.step != 1 || (result.count && i + 1 == *result.count)))
                ReadNeighbour(f + 1);
            else
                lastPaired = f;
            if (m_progress)
                m_progress(m_sampledDone);
        }
        // A run from the start gives the frame after a segment's last pair
        // as the next pair's source frame.
        if (!m_stopped && m_plan.neighbours && lastPaired >= 0)
            ReadNeighbour(lastPaired + 1);
    }

    // A source frame next to a pair's, for the measures that read those.
    void ReadNeighbour(std::int64_t n)
    {
        if (!m_source->Frame(n))
            return;
        m_lastSourceRead = n;
        if (const std::optional<YuvView> planes = m_source->Planes())
            GiveSourceFrame(n, *planes);
    }

    void GiveSourceFrame(std::int64_t n, const YuvView& planes)
    {
        const MeasureLayout& layout = m_result.layout;
        for (Encoding& e : m_encodings)
            for (std::size_t k = 0; k < layout.On().size(); ++k)
                if (layout.On()[k]->neighbours) {
                    EncodingSlots slots(e, k, layout.Offset(*layout.On()[k]));
                    e.measurers[k]->SourceFrame(n, SourceFor(e, n, planes), slots);
                }
    }

    // Source frame n's planes as e's measures compare them: at e's depth.
    const YuvView& SourceFor(Encoding& e, std::int64_t n, const YuvView& planes) const
    {
        if (!Shallower(planes, e.depth))
            return planes;
        if (e.widenedSourceFrame != n) {
            e.widenedSource.From(planes, e.depth, m_sourceFullRange);
            e.widenedSourceFrame = n;
        }
        return e.widenedSource.View();
    }

    // Source frame f, whose picture, fingerprint and planes are given, with
    // its partner in e.
    void PairWith(Encoding& e, std::int64_t f, const FrameView& picture, std::uint64_t sourcePrint, const std::optional<YuvView>& sourcePlanes)
    {
        BatchResult& result = m_result;
        const MeasureLayout& layout = result.layout;
        const std::int64_t g = f + m_plan.OffsetAt(e.index, f);
        // Before the encoding's first frame, or where frames of the source
        // are missing from it and the offset found drops: this source frame
        // has no partner of its own.
        // The encoding's frame of its last pair, in the segments before too.
        std::int64_t lastEncoded = std::numeric_limits<std::int64_t>::min();
        if (!e.result.pairs.empty())
            lastEncoded = e.result.pairs.back().encodedFrame;
        else if (m_job.lastEncodedBefore[e.index])
            lastEncoded = *m_job.lastEncodedBefore[e.index];
        if ((!result.count && g < 0) || (m_options.distAuto && g <= lastEncoded))
            return;
        const auto encoded = e.reader->Frame(g);
        if (!encoded) {
            if (!result.count) {
                e.active = false;
                return;
            }
            // With --dist auto the offset is the tool's own finding, so a
            // partner it puts outside the clip is no mistake of the user's.
            if (!m_options.skipMissing && !m_options.distAuto)
                throw BatchError(ExitBadArguments, MissingFrame(e.result.file, g, e.reader->Stream()));
            return;
        }
        if (encoded->width != picture.width || encoded->height != picture.height)
            throw BatchError(ExitUnreadableClip, "frame " + std::to_string(g) + " of " + QuotedPath(e.result.file) + " is "
                                                     + SizeText(encoded->width, encoded->height) + " and frame " + std::to_string(f)
                                                     + " of the source " + QuotedPath(m_options.source) + " " + SizeText(picture.width, picture.height)
                                                     + ": the frame size changes within a clip, and only frames of one size "
                                                       "can be compared.");
        const media::CodedFrame coded = e.reader->Stream().Coded();
        e.result.pairs.push_back(PairResult{f, g, std::vector<double>(layout.PairSlots(), std::numeric_limits<double>::quiet_NaN()), coded.type,
                                            coded.packetBytes < 0 ? -1 : coded.packetBytes * 8, sourcePrint, e.reader->Fingerprint()});
        const PictureRows encodedRows = e.reader->Rows(*encoded);
        std::optional<YuvView> encodedPlanes;
        if (m_plan.planes) {
            encodedPlanes = e.reader->Planes();
            if (!e.planesChecked)
                CheckPlanes(e, sourcePlanes, encodedPlanes);
        }
        const bool planesAgree = m_plan.planes && !QualityProblem(sourcePlanes, encodedPlanes, e.depth);
        const YuvView* sourceAt = nullptr; // the pair's planes at e's depth
        const YuvView* encodedAt = nullptr;
        if (planesAgree) {
            sourceAt = &SourceFor(e, f, *sourcePlanes);
            encodedAt = Shallower(*encodedPlanes, e.depth) ? &e.widenedEncoded.From(*encodedPlanes, e.depth, e.fullRange) : &*encodedPlanes;
        }
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            if (m.planes && !(planesAgree && e.computable[k]))
                continue;
            e.added[k].push_back(e.result.pairs.size() - 1);
            EncodingSlots slots(e, k, layout.Offset(m));
            e.measurers[k]->Add(picture, encodedRows, m.planes ? sourceAt : nullptr, m.planes ? encodedAt : nullptr, slots);
        }
    }

    // At an encoding's first pair: which measures on the planes can be
    // computed for it, a word on those that cannot, and one on those that
    // compare it with the source at a depth not both clips have.
    void CheckPlanes(Encoding& e, const std::optional<YuvView>& sourcePlanes, const std::optional<YuvView>& encodedPlanes)
    {
        const MeasureLayout& layout = m_result.layout;
        e.planesChecked = true;
        std::vector<std::string> onPlanes;
        for (const Measure* m : layout.On())
            if (m->planes)
                onPlanes.push_back(m->title);
        if (const auto problem = QualityProblem(sourcePlanes, encodedPlanes, e.depth)) {
            m_result.warnings.push_back(warning::NotComputed{e.result.file, onPlanes, *problem});
            m_warningEncoding.push_back(e.index);
            return;
        }
        // The measures judge the planes at the depth the pair is compared at.
        YuvView compared = *encodedPlanes;
        for (PlaneView& plane : compared.plane)
            plane.depth = e.depth;
        std::vector<std::string> computed;
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            if (!m.planes)
                continue;
            const auto own = m.problem ? m.problem(compared) : std::nullopt;
            e.computable[k] = !own;
            if (own) {
                m_result.warnings.push_back(warning::NotComputed{e.result.file, {m.title}, *own});
                m_warningEncoding.push_back(e.index);
            } else {
                computed.push_back(m.title);
            }
        }
        const int depth = encodedPlanes->plane[0].depth, sourceDepth = sourcePlanes->plane[0].depth;
        if (depth != sourceDepth && !computed.empty()) {
            m_result.warnings.push_back(warning::DepthWidened{e.result.file, computed, depth, sourceDepth});
            m_warningEncoding.push_back(e.index);
        }
    }

    // After the pairs: the thumbnails of the segment's share of every clip's
    // frames, the clips read to their ends by the last segment, and what
    // the segment found.
    void Finish(SegmentOutcome& out)
    {
        out.stopped = m_stopped;
        out.sampledDone = m_sampledDone;
        out.source = ReaderState{m_source->LastAsked(), m_source->Ended()};
        for (const Encoding& e : m_encodings) {
            out.encodings.push_back(ReaderState{e.reader->LastAsked(), e.reader->Ended()});
            out.inactive.push_back(!e.active);
        }
        // The last frame of a stretch of frames that ends before `end`.
        const auto lastBefore = [](std::int64_t end) { return end == Unbounded ? end : end - 1; };
        if (!m_options.distAuto) {
            m_source->ReadThumbnails(lastBefore(m_job.end));
            for (Encoding& e : m_encodings)
                e.reader->ReadThumbnails(lastBefore(m_job.thumbnailsTo[e.index]));
        }
        if (m_job.final && !m_result.count) {
            m_source->ReadToEnd();
            for (Encoding& e : m_encodings)
                e.reader->ReadToEnd();
        }
        const auto keep = [&](ClipReader& reader, const std::string& file) {
            if (!m_job.source.points)
                WarnAboutDamage(file, reader.Stream(), out.damage.emplace_back());
            else
                out.ends.push_back(reader.Stream().Ends());
            out.thumbnails.push_back(reader.Thumbnails());
            out.lengths.push_back(reader.Stream().FrameCount());
            out.decoded.push_back(reader.Stream().FramesDecoded());
        };
        keep(*m_source, m_options.source);
        const MeasureLayout& layout = m_result.layout;
        for (Encoding& e : m_encodings) {
            keep(*e.reader, e.result.file);
            for (std::size_t k = 0; k < e.measurers.size(); ++k) {
                EncodingSlots slots(e, k, layout.Offset(*layout.On()[k]));
                e.measurers[k]->End(slots);
            }
            m_result.encodings.push_back(std::move(e.result));
        }
    }

    const ComparisonPlan& m_plan;
    const ComparisonOptions& m_options;
    const MeasureSettings m_settings;
    const SegmentJob& m_job;
    const Executor& m_executor;
    const std::function<void(std::int64_t)>& m_progress;
    BatchResult m_result;
    std::unique_ptr<ClipReader> m_source;
    std::vector<Encoding> m_encodings;
    std::int64_t m_lastSourceRead = -1;
    bool m_stopped = false;                     // the pairing stopped before the segment's end
    std::int64_t m_sampledDone = 0;             // sampled source frames gone through
    std::vector<std::size_t> m_warningEncoding; // the encoding of each warning the pairing gave
    bool m_sourceFullRange = false;             // the source's pictures state full range
};

} // namespace

std::vector<media::StretchEnds> OpeningsOf(const ComparisonOptions& options, const SegmentJob& job)
{
    std::vector<media::StretchEnds> ends;
    const auto opening = [&](const std::string& file, media::StreamStretch stretch) {
        stretch.handOver.reset();
        stretch.quick = true;
        const auto stream = media::FrameStream::Open(file, media::FrameSelection([](std::int64_t) { return false; }),
                                                     media::StreamReading{.stretch = &stretch, .readAhead = false});
        ends.push_back(stream->Ends());
    };
    opening(options.source, job.source);
    for (std::size_t k = 0; k < options.encodings.size(); ++k)
        opening(options.encodings[k], job.encodings[k]);
    return ends;
}

SegmentOutcome PairSegment(const ComparisonPlan& plan, const SegmentJob& job, const Executor& executor,
                           const std::function<void(std::int64_t)>& progress)
{
    return SegmentRun(plan, job, executor, progress).Run();
}

} // namespace kalvimo::batch
