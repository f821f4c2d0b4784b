// CAMBI, the VMAF library's banding index, on the encoding's luma alone: 0
// for no visible banding, larger for more (smaller is better). Judged, when
// the run says so, for an encode of another size or depth than the
// pictures compared (the library's enc_width, enc_height, enc_bitdepth).
#include "measures.h"

#include "cambi.h"

#include <memory>

namespace kalvimo::batch {
namespace {

const std::vector<LibraryColumn>& Columns()
{
    static const std::vector<LibraryColumn> columns{{"cambi", "cambi", "CAMBI"}};
    return columns;
}

// A meter per picture size, made at the first pair of that size.
class CambiMeasurer final : public Measurer {
public:
    CambiMeasurer(const Executor& executor, const MeasureSettings& settings)
        : m_executor(executor), m_options{settings.cambiEncodeWidth, settings.cambiEncodeHeight, settings.cambiEncodeDepth}
    {
    }
    void Add(const FrameView&, const PictureRows&, const YuvView*, const YuvView* b, PairSink& sink) override
    {
        const PlaneView& luma = b->plane[0];
        if (!m_meter || luma.width != m_width || luma.height != m_height || luma.depth != m_depth) {
            m_meter = std::make_unique<CambiMeter>(luma.width, luma.height, luma.depth, m_options, m_executor);
            m_width = luma.width;
            m_height = luma.height;
            m_depth = luma.depth;
        }
        sink.Slots(m_pairs++)[0] = m_meter->Score(luma);
    }

private:
    const Executor& m_executor;
    CambiOptions m_options;
    std::unique_ptr<CambiMeter> m_meter;
    int m_width = 0, m_height = 0, m_depth = 0;
    std::size_t m_pairs = 0;
};

// The encode options cannot make a picture the library takes one it
// refuses: their ranges are checked as they are read, and an encode larger
// than the picture counts as the picture.
std::optional<std::string> Problem(const YuvView& planes)
{
    if (!CambiMeasures(planes.plane[0].width, planes.plane[0].height))
        return "its planes are " + PlanesText(planes) + ", and CAMBI needs pictures of at least " + std::to_string(CambiMinimumSide)
               + " pixels wide or high, and smaller than 4K DCI (width + height below 6093)";
    return std::nullopt;
}

} // namespace

Measure CambiMeasure()
{
    return Measure{
        .name = "cambi",
        .title = "CAMBI",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "CAMBI, the VMAF library's banding index of the encoding (0: no banding)",
        .columns = LibraryPairColumns(Columns()),
        .statistics = LibraryStatistics(Columns(), "CAMBI"),
        .rankStatistic = 0,
        .largerIsBetter = false,
        .rankingText = "CAMBI mean, smallest",
        .rankingUnit = "",
        .bdQualities = {{"cambi", "CAMBI", 0, "mean"}},
        .plots = {{"CAMBI (banding)", "CAMBI", 0, true}},
        .caption = {{"CAMBI", 0, ""}},
        .problem = Problem,
        .start = [](const MeasurerContext& context) { return std::make_unique<CambiMeasurer>(context.executor, context.settings); },
        .pool = [](const std::vector<const double*>& pairs) { return LibraryPool(pairs, 1); },
    };
}

} // namespace kalvimo::batch
