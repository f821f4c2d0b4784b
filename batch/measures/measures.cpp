/*
 * Builds the table of measures once, looks up measures and qualities in it by name, and holds what
 * the measures' own files share: the columns, statistics and pooling of library values, and the
 * adapters that make a Measurer from a function on one pair. MeasureLayout then gives each measure
 * its place in a pair's slots and in an encoding's statistics. The table does not change once
 * built, so pointers into it stay valid. Measures are told apart by address, so the layout must be
 * asked about an element of the table, not a copy.
 */
#include "measures.h"

#include "vmaf.h"

#include <stdexcept>

namespace kalvimo::batch {

// Each measure in a file of its own.
Measure KalvimoMeasures();
Measure PsnrMeasure();
Measure SsimMeasure();
Measure VmafMeasure();
Measure VmafNegMeasure();
Measure Vmaf4kMeasure();
Measure Vmaf4kNegMeasure();
Measure AomPsnrMeasure();
Measure NetflixPsnrMeasure();
Measure LibrarySsimMeasure();
Measure LibrarySsimScaledMeasure();
Measure MsSsimMeasure();
Measure PsnrHvsMeasure();
Measure Ciede2000Measure();
Measure CambiMeasure();

const std::vector<Measure>& Measures()
{
    // Built at the first call; the language makes this initialization run once even when threads
    // call together. The order of the push_backs is the order of the outputs and of the slots.
    static const std::vector<Measure> all = [] {
        std::vector<Measure> measures;
        measures.push_back(KalvimoMeasures());
        measures.push_back(PsnrMeasure());
        measures.push_back(SsimMeasure());
        measures.push_back(VmafMeasure());
        measures.push_back(VmafNegMeasure());
        measures.push_back(Vmaf4kMeasure());
        measures.push_back(Vmaf4kNegMeasure());
        measures.push_back(AomPsnrMeasure());
        measures.push_back(NetflixPsnrMeasure());
        measures.push_back(LibrarySsimMeasure());
        measures.push_back(LibrarySsimScaledMeasure());
        measures.push_back(MsSsimMeasure());
        measures.push_back(PsnrHvsMeasure());
        measures.push_back(Ciede2000Measure());
        measures.push_back(CambiMeasure());
        return measures;
    }();
    return all;
}

const Measure* FindMeasure(const std::string& name)
{
    for (const Measure& m : Measures())
        if (name == m.name)
            return &m;
    return nullptr;
}

// Both pointers are set or both are null. The first match in table order wins, so a quality's name
// must be unique across all measures.
std::pair<const Measure*, const BdQuality*> FindBdQuality(const std::string& name)
{
    for (const Measure& m : Measures())
        for (const BdQuality& q : m.bdQualities)
            if (name == q.name)
                return {&m, &q};
    return {nullptr, nullptr};
}

std::vector<std::string> CtcMeasures(CtcSet set)
{
    // As the library's presets list them: the models first, then the features.
    if (set == CtcSet::Aom)
        return {"vmaf", "vmaf-neg", "apsnr", "ciede2000", "float-ssim", "ms-ssim", "psnr-hvs", "cambi"};
    return {"vmaf-4k", "vmaf-4k-neg", "apsnr-nflx", "float-ssim-auto", "cambi"};
}

std::string CtcMeasuresText(CtcSet set)
{
    std::string text;
    for (const std::string& name : CtcMeasures(set))
        text += (text.empty() ? "--" : ", --") + name;
    return text;
}

const char* VmafModelMeasure(const std::string& model)
{
    // The names are matched whole, so a model missing from this list gives nullptr even if it
    // differs by a suffix only.
    static const std::pair<const char*, const char*> models[] = {
        {"vmaf_v0.6.1", "vmaf"}, {"vmaf_v0.6.1neg", "vmaf-neg"}, {"vmaf_4k_v0.6.1", "vmaf-4k"}, {"vmaf_4k_v0.6.1neg", "vmaf-4k-neg"}};
    for (const auto& [name, measure] : models)
        if (model == name)
            return measure;
    return nullptr;
}

std::optional<std::string> LibraryLayoutProblem(const YuvView& picture)
{
    const PlaneView &luma = picture.plane[0], &chroma = picture.plane[1];
    // Half is rounded up: luma 13 wide goes with chroma 13 or 7 wide, not 6.
    const bool fullWide = chroma.width == luma.width, halfWide = chroma.width == (luma.width + 1) / 2;
    const bool fullHigh = chroma.height == luma.height, halfHigh = chroma.height == (luma.height + 1) / 2;
    // Chroma halved in height but not in width is refused, unless the luma is so narrow that full
    // and half width are the same.
    if ((fullWide && fullHigh) || (halfWide && (fullHigh || halfHigh)))
        return std::nullopt;
    return "its planes are " + PlanesText(picture) + ", and the VMAF library measures only 4:2:0, 4:2:2 and 4:4:4 pictures";
}

std::vector<PairColumn> LibraryPairColumns(const std::vector<LibraryColumn>& columns, std::size_t hiddenSlots)
{
    std::vector<PairColumn> out;
    for (const LibraryColumn& c : columns)
        out.push_back(PairColumn{c.key, nullptr, Format::Quality, c.logName});
    // Appends columns without a key. They must be counted, because MeasureLayout reserves as many
    // slots as there are columns: APSNR has 3 shown and 7 hidden, 10 in all, and without the 7 its
    // values would run into the next measure's.
    out.resize(out.size() + hiddenSlots);
    return out;
}

std::vector<Statistic> LibraryStatistics(const std::vector<LibraryColumn>& columns, const char* reportHeading)
{
    std::vector<Statistic> out;
    for (const LibraryColumn& c : columns) {
        // The list is empty only before the first column's mean, so that statistic alone gets the
        // report's heading.
        out.push_back(Statistic{c.row, "mean", "mean", c.key, out.empty() ? reportHeading : nullptr});
        out.push_back(Statistic{c.row, "harmonic mean", "harmonic_mean", c.key});
        out.push_back(Statistic{c.row, "min", "min", c.key});
        out.push_back(Statistic{c.row, "max", "max", c.key});
    }
    return out;
}

// Gives four values per column, column by column, in the order LibraryStatistics lists them; the
// two must change together. Three columns give 12 values, so what a measure appends itself starts
// at index 12.
std::vector<double> LibraryPool(const std::vector<const double*>& pairs, std::size_t count)
{
    std::vector<double> out;
    for (std::size_t c = 0; c < count; ++c) {
        VmafPool pool; // the library pools every value as it pools VMAF's scores
        for (const double* pair : pairs)
            pool.Add(pair[c]);
        const VmafPooled pooled = pool.Result();
        out.insert(out.end(), {pooled.mean, pooled.harmonicMean, pooled.min, pooled.max});
    }
    return out;
}

std::size_t RankColumn(const Measure& m)
{
    const char* pooled = m.statistics[m.rankStatistic].key;
    // Hidden columns have a null key, which must be skipped before a string is made of it.
    for (std::size_t c = 0; c < m.columns.size(); ++c)
        if (m.columns[c].key && std::string(m.columns[c].key) == pooled)
            return c;
    throw std::logic_error(std::string("the measure ") + m.name + " ranks by a statistic of no column of its pairs");
}

std::string PlanesText(const YuvView& v)
{
    return "Y " + std::to_string(v.plane[0].width) + " x " + std::to_string(v.plane[0].height) + ", U and V "
           + std::to_string(v.plane[1].width) + " x " + std::to_string(v.plane[1].height) + ", " + std::to_string(v.plane[0].depth) + " bits";
}

// Names that match no measure are ignored here without an error, and a name given twice counts
// once.
MeasureLayout::MeasureLayout(const std::vector<std::string>& turnedOn)
{
    for (const Measure& m : Measures()) {
        bool on = m.always;
        for (const std::string& name : turnedOn)
            on = on || name == m.name;
        // Recorded for measures that are off too, so that both lists keep the table's indices.
        // With only cambi turned on, it starts at slot 6 and statistic 8, after Kalvimo's 6
        // columns and 8 statistics.
        m_offsets.push_back(m_slots);
        m_statisticOffsets.push_back(m_statistics);
        if (!on)
            continue;
        m_on.push_back(&m);
        m_slots += m.columns.size();
        m_statistics += m.statistics.size();
    }
}

namespace {

class PairByPairMeasurer final : public Measurer {
public:
    explicit PairByPairMeasurer(PairFunction measure) : m_measure(measure) {}
    void Add(const FrameView& rgbA, const PictureRows& rgbB, const YuvView* yuvA, const YuvView* yuvB, PairSink& sink) override
    {
        m_measure(rgbA, rgbB, yuvA, yuvB, sink.Slots(m_pairs++));
    }

private:
    PairFunction m_measure;
    std::size_t m_pairs = 0;
};

// Dereferences both plane views, so a measure started this way must declare planes as true.
class PlanesMeasurer final : public Measurer {
public:
    PlanesMeasurer(PlanesFunction measure, const Executor& executor) : m_measure(std::move(measure)), m_executor(executor) {}
    void Add(const FrameView&, const PictureRows&, const YuvView* a, const YuvView* b, PairSink& sink) override
    {
        m_measure(*a, *b, m_executor, sink.Slots(m_pairs++));
    }

private:
    PlanesFunction m_measure;
    const Executor& m_executor;
    std::size_t m_pairs = 0;
};

std::size_t IndexOf(const Measure& m)
{
    // Holds only for a reference into the table itself; a copy's address would give a meaningless
    // index.
    return static_cast<std::size_t>(&m - Measures().data());
}

} // namespace

MeasurerMaker PairByPair(PairFunction measure)
{
    // Each call makes a new measurer, so every encoding's pairs are counted from 0.
    return [measure](const MeasurerContext&) { return std::make_unique<PairByPairMeasurer>(measure); };
}

MeasurerMaker PlanesPairByPair(PlanesFunction measure)
{
    return [measure](const MeasurerContext& context) { return std::make_unique<PlanesMeasurer>(measure, context.executor); };
}

bool MeasureLayout::IsOn(const Measure& m) const
{
    for (const Measure* on : m_on)
        if (on == &m)
            return true;
    return false;
}

// A measure that is off also gets an offset, the one where the next measure turned on starts, so
// ask IsOn first.
std::size_t MeasureLayout::Offset(const Measure& m) const
{
    return m_offsets[IndexOf(m)];
}

std::size_t MeasureLayout::StatisticOffset(const Measure& m) const
{
    return m_statisticOffsets[IndexOf(m)];
}

} // namespace kalvimo::batch
