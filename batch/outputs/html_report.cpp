#include "html_report.h"
#include "test_set_reports.h"

#include "encoded_text.h"
#include "rate_curves.h"
#include "reports.h"
#include "worst_viewer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <vector>

namespace kalvimo::batch {
namespace {

// One colour per encoding, in ranking order, distinct on white.
const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

// The largest number of points a line gets; a longer run shows every k-th.
constexpr std::size_t MostPoints = 4000;

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Ticks at 1, 2 or 5 times a power of ten, about count of them over [low, high].
std::vector<double> Ticks(double low, double high, int count)
{
    const double raw = (high - low) / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    std::vector<double> ticks;
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

std::string TickText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

struct Series {
    std::string name;
    const char* colour;
    std::vector<std::pair<double, double>> points; // source frame, value
};

// One per-pair plot: a line and points per encoding, frames across, values
// up (from 0, or from just below the smallest value), both axes labelled.
void Plot(std::ostream& out, const std::string& title, const std::string& unit, const std::vector<Series>& series, bool fromZero)
{
    constexpr double Width = 960, Height = 300, Left = 72, Right = 20, Top = 20, Bottom = 48;
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = std::numeric_limits<double>::max(), y1 = std::numeric_limits<double>::lowest();
    for (const Series& s : series)
        for (const auto& [x, y] : s.points) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            if (std::isfinite(y)) {
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    if (y0 > y1)
        y0 = y1 = 0;
    if (fromZero)
        y0 = std::min(y0, 0.0);
    else
        y0 -= (y1 - y0) * 0.05;
    if (x0 > x1) {
        out << "<h3>" << Escaped(title) << "</h3>\n<p>No pair has this measure.</p>\n";
        return;
    }
    if (x1 == x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    y1 += (y1 - y0) * 0.05;
    const auto sx = [&](double x) { return Left + (x - x0) / (x1 - x0) * (Width - Left - Right); };
    // An infinite value (identical pictures) sits on the top edge.
    const auto sy = [&](double y) { return Top + (1 - ((std::isfinite(y) ? y : y1) - y0) / (y1 - y0)) * (Height - Top - Bottom); };
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", v);
        return std::string(text);
    };

    out << "<h3>" << Escaped(title) << "</h3>\n";
    out << "<svg class=\"plot\" width=\"" << Width << "\" height=\"" << Height << "\" viewBox=\"0 0 "
        << Width << ' ' << Height << "\" role=\"img\" aria-label=\"" << Escaped(title) << "\">\n";
    out << "<rect x=\"" << Left << "\" y=\"" << Top << "\" width=\"" << Width - Left - Right << "\" height=\"" << Height - Top - Bottom
        << "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (double t : Ticks(x0, x1, 8)) {
        out << "<line x1=\"" << number(sx(t)) << "\" x2=\"" << number(sx(t)) << "\" y1=\"" << Height - Bottom << "\" y2=\"" << Height - Bottom + 5
            << "\" stroke=\"#999\"/><text class=\"tick\" x=\"" << number(sx(t)) << "\" y=\"" << Height - Bottom + 18
            << "\" text-anchor=\"middle\">" << TickText(t) << "</text>\n";
    }
    for (double t : Ticks(y0, y1, 5)) {
        out << "<line x1=\"" << Left - 5 << "\" x2=\"" << Width - Right << "\" y1=\"" << number(sy(t)) << "\" y2=\"" << number(sy(t))
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << Left - 8 << "\" y=\"" << number(sy(t) + 4) << "\" text-anchor=\"end\">"
            << TickText(t) << "</text>\n";
    }
    out << "<text x=\"" << (Left + Width - Right) / 2 << "\" y=\"" << Height - 8 << "\" text-anchor=\"middle\">source frame</text>\n";
    out << "<text x=\"16\" y=\"" << (Top + Height - Bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " << (Top + Height - Bottom) / 2
        << ")\">" << Escaped(unit) << "</text>\n";
    for (const Series& s : series) {
        const std::size_t every = (s.points.size() + MostPoints - 1) / MostPoints;
        out << "<polyline class=\"line\" fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"1.5\" points=\"";
        for (std::size_t i = 0; i < s.points.size(); i += every)
            out << number(sx(s.points[i].first)) << ',' << number(sy(s.points[i].second)) << ' ';
        out << "\"/>\n<g class=\"points\" data-encoding=\"" << Escaped(s.name) << "\" fill=\"" << s.colour << "\">";
        for (std::size_t i = 0; i < s.points.size(); i += every)
            out << "<circle cx=\"" << number(sx(s.points[i].first)) << "\" cy=\"" << number(sy(s.points[i].second)) << "\" r=\"2.2\"/>";
        out << "</g>\n";
    }
    out << "</svg>\n";
}

// Ticks of a logarithmic axis over [low, high] (both positive): 1, 2 and 5
// times powers of ten, or every power of ten over a wide range.
std::vector<double> LogTicks(double low, double high)
{
    std::vector<double> ticks;
    const bool wide = high / low > 1000;
    for (double power = std::pow(10.0, std::floor(std::log10(low))); power <= high; power *= 10)
        for (double m : wide ? std::vector<double>{1} : std::vector<double>{1, 2, 5})
            if (m * power >= low * (1 - 1e-9) && m * power <= high * (1 + 1e-9))
                ticks.push_back(m * power);
    return ticks;
}

// One set's curve: its points in the order given, each with its file.
struct Curve {
    std::string name;
    const char* colour;
    std::vector<CurvePoint> points;
};

// A rate-quality plot: each set's points joined in the order of their
// rates, the rate on a logarithmic axis across, the value up; each point
// labelled by its file's name.
void RatePlot(std::ostream& out, const std::string& title, const std::string& unit, const std::vector<Curve>& curves)
{
    constexpr double Width = 960, Height = 360, Left = 72, Right = 120, Top = 20, Bottom = 48;
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = x0, y1 = x1;
    for (const Curve& c : curves)
        for (const CurvePoint& p : c.points)
            if (std::isfinite(p.value) && p.rateKbps > 0) {
                x0 = std::min(x0, p.rateKbps);
                x1 = std::max(x1, p.rateKbps);
                y0 = std::min(y0, p.value);
                y1 = std::max(y1, p.value);
            }
    out << "<h3>" << Escaped(title) << "</h3>\n";
    if (x0 > x1) {
        out << "<p>No encoding of a set has both a bit rate and this value.</p>\n";
        return;
    }
    // A little room around the points; a range of one value still spans.
    x0 /= 1.1;
    x1 *= 1.1;
    const double margin = y1 > y0 ? (y1 - y0) * 0.08 : std::max(std::abs(y0) * 0.05, 1.0);
    y0 -= margin;
    y1 += margin;
    const auto sx = [&](double x) { return Left + std::log(x / x0) / std::log(x1 / x0) * (Width - Left - Right); };
    const auto sy = [&](double y) { return Top + (1 - (y - y0) / (y1 - y0)) * (Height - Top - Bottom); };
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", v);
        return std::string(text);
    };
    out << "<svg class=\"curves\" width=\"" << Width << "\" height=\"" << Height << "\" viewBox=\"0 0 " << Width << ' ' << Height
        << "\" role=\"img\" aria-label=\"" << Escaped(title) << "\">\n";
    out << "<rect x=\"" << Left << "\" y=\"" << Top << "\" width=\"" << Width - Left - Right << "\" height=\"" << Height - Top - Bottom
        << "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (double t : LogTicks(x0, x1))
        out << "<line x1=\"" << number(sx(t)) << "\" x2=\"" << number(sx(t)) << "\" y1=\"" << Top << "\" y2=\"" << Height - Bottom + 5
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << number(sx(t)) << "\" y=\"" << Height - Bottom + 18
            << "\" text-anchor=\"middle\">" << TickText(t) << "</text>\n";
    for (double t : Ticks(y0, y1, 5))
        out << "<line x1=\"" << Left - 5 << "\" x2=\"" << Width - Right << "\" y1=\"" << number(sy(t)) << "\" y2=\"" << number(sy(t))
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << Left - 8 << "\" y=\"" << number(sy(t) + 4) << "\" text-anchor=\"end\">"
            << TickText(t) << "</text>\n";
    out << "<text x=\"" << (Left + Width - Right) / 2 << "\" y=\"" << Height - 8
        << "\" text-anchor=\"middle\">video bit rate, kbit/s (logarithmic)</text>\n";
    out << "<text x=\"16\" y=\"" << (Top + Height - Bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " << (Top + Height - Bottom) / 2
        << ")\">" << Escaped(unit) << "</text>\n";
    for (const Curve& c : curves) {
        std::vector<CurvePoint> points;
        for (const CurvePoint& p : c.points)
            if (std::isfinite(p.value) && p.rateKbps > 0)
                points.push_back(p);
        std::sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.rateKbps < b.rateKbps; });
        out << "<polyline fill=\"none\" stroke=\"" << c.colour << "\" stroke-width=\"1.5\" points=\"";
        for (const CurvePoint& p : points)
            out << number(sx(p.rateKbps)) << ',' << number(sy(p.value)) << ' ';
        out << "\"/>\n<g class=\"points\" data-set=\"" << Escaped(c.name) << "\" fill=\"" << c.colour << "\">";
        for (const CurvePoint& p : points)
            out << "<circle cx=\"" << number(sx(p.rateKbps)) << "\" cy=\"" << number(sy(p.value)) << "\" r=\"3\"><title>"
                << Escaped(p.encoding->file) << "</title></circle><text class=\"label\" style=\"font-size:10px;fill:#333\" x=\"" << number(sx(p.rateKbps) + 5) << "\" y=\""
                << number(sy(p.value) - 5) << "\">" << Escaped(FileNameOf(p.encoding->file)) << "</text>";
        out << "</g>\n";
    }
    out << "</svg>\n";
}

// The sets' curves on every measure turned on, and their deltas against
// the anchor.
void WriteSets(std::ostream& out, const BatchResult& result)
{
    out << "<h2 id=\"rate-and-quality\">Rate and quality</h2>\n<p>Each set's encodings by their video bit rate. Bjøntegaard deltas against the set "
        << Escaped(QuotedPath(result.sets.front())) << ", the curves by " << MethodText(result.bdMethod)
        << " over the range both cover: BD-rate, the average difference in bits at equal quality (negative: fewer bits); BD-quality, the "
           "average difference in quality at equal rate (positive: better; for a value where smaller is better, that much smaller).</p>\n";
    out << "<table class=\"deltas\">\n<tr><th class=\"name\">set</th><th class=\"name\">measure</th><th>BD-rate</th><th>BD-quality</th>"
           "<th class=\"name\">why no number</th></tr>\n";
    for (const SetDelta& d : result.deltas) {
        std::string reason = d.delta.ratePercent ? "" : d.delta.rateReason;
        if (!d.delta.quality && d.delta.qualityReason != reason)
            reason += (reason.empty() ? "" : "; ") + d.delta.qualityReason;
        out << "<tr><td class=\"name\">" << Escaped(d.set) << "</td><td class=\"name\">" << Escaped(d.quality->label) << "</td><td>"
            << DeltaPercentText(d.delta.ratePercent) << "</td><td>" << Escaped(DeltaQualityText(d.delta.quality, *d.measure))
            << "</td><td class=\"name\">" << Escaped(reason) << "</td></tr>\n";
    }
    out << "</table>\n<p class=\"legend\">";
    for (std::size_t k = 0; k < result.sets.size(); ++k)
        out << "<span><i class=\"swatch\" style=\"background:" << Colours[k % std::size(Colours)] << "\"></i>" << Escaped(result.sets[k])
            << (k == 0 ? " (anchor)" : "") << "</span>";
    out << "</p>\n";
    for (const Measure* m : result.layout.On()) {
        const BdQuality& quality = CurveQuality(result, *m);
        std::vector<Curve> curves;
        for (std::size_t k = 0; k < result.sets.size(); ++k)
            curves.push_back(Curve{result.sets[k], Colours[k % std::size(Colours)], CurveOf(result, result.sets[k], *m, quality)});
        const std::string name = quality.label;
        RatePlot(out, name + " against bit rate", name + (m->largerIsBetter ? " (larger is better)" : " (smaller is better)"), curves);
    }
}

} // namespace

void WriteReportHead(std::ostream& out, const std::string& title)
{
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << Escaped(title) << "</title>\n";
    out << "<style>\nbody{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}\n"
           "table{border-collapse:collapse;margin:8px 0;font-size:13px}\nth,td{padding:2px 6px;border-bottom:1px solid #ddd;text-align:right}\n"
           "th.name,td.name{text-align:left}\ntd{white-space:nowrap}\ntd.path{white-space:normal;word-break:break-all}\n.tick{font-size:11px;fill:#444}\nsvg text{font-family:sans-serif;font-size:12px}\n"
           ".legend span{display:inline-block;margin-right:16px}\n.swatch{display:inline-block;width:12px;height:12px;margin-right:4px}\n"
           "figure{display:inline-block;margin:4px 8px 4px 0;vertical-align:top}\nfigcaption{font-size:12px}\n</style>\n</head>\n<body>\n";
}

void WriteSetsSection(std::ostream& out, const BatchResult& result)
{
    WriteSets(out, result);
}

void WriteReport(std::ostream& out, const BatchResult& result, const ReportPictures* pictures)
{
    const std::vector<const EncodingResult*> ranking = Ranking(result);
    std::vector<const EncodingResult*> listed = ranking;
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            listed.push_back(&e);

    WriteReportHead(out, "Kalvimo: " + FileNameOf(result.source) + " and " + Count(static_cast<std::int64_t>(result.encodings.size()), "encoding"));
    out << "<h1>Kalvimo comparison</h1>\n";

    out << "<h2>Clips</h2>\n<table>\n<tr><th class=\"name\">clip</th><th class=\"name\">file</th><th>size</th><th>frames</th>"
           "<th class=\"name\">codec and container</th><th>file bytes</th><th>video kbit/s</th><th>duration s</th><th>bits per pixel</th></tr>\n";
    const auto count = [](std::int64_t n) { return n < 0 ? std::string("not read to its end") : std::to_string(n); };
    out << "<tr><td class=\"name\">source</td><td class=\"name path\">" << Escaped(result.source) << "</td><td>" << result.sourceWidth << " x "
        << result.sourceHeight << "</td><td>" << count(result.sourceFrameCount) << "</td><td class=\"name\">" << Escaped(result.sourceStream)
        << "</td><td></td><td></td><td></td><td></td></tr>\n";
    const auto cost = [](double v, const char* format) {
        if (std::isnan(v))
            return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    for (const EncodingResult& e : result.encodings)
        out << "<tr><td class=\"name\">encoding</td><td class=\"name path\">" << Escaped(e.file) << "</td><td>" << result.sourceWidth << " x "
            << result.sourceHeight << "</td><td>" << count(e.frameCount) << "</td><td class=\"name\">" << Escaped(e.stream) << "</td><td>"
            << (e.fileBytes < 0 ? std::string("-") : std::to_string(e.fileBytes)) << "</td><td>" << cost(e.bitrateKbps, "%.1f") << "</td><td>"
            << cost(e.durationSeconds, "%.3f") << "</td><td>" << cost(e.bitsPerPixel, "%.4f") << "</td></tr>\n";
    out << "</table>\n";

    out << "<h2>Options</h2>\n<p>Source frames " << result.start << ", " << result.start + result.step << ", ... "
        << (result.count ? std::to_string(*result.count) + " of them" : std::string("while the source and every encoding have frames"))
        << "; encoded frame = source frame "
        << (result.distAuto ? std::string("+ the offset found for each encoding") : (result.dist < 0 ? "- " : "+ ") + std::to_string(std::llabs(result.dist)))
        << ".";
    if (result.skipped > 0)
        out << " " << result.skipped << " sampled pairs skipped: a frame outside a clip.";
    out << " Measures: Kalvimo's";
    for (const Measure* m : result.layout.On())
        if (!m->always)
            out << ", " << m->title;
    out << "; ranked by "
        << Escaped(RankingMeasure(result.rankBy)) << " first.</p>\n";
    if (!result.warnings.empty()) {
        out << "<ul class=\"warnings\">\n";
        for (const Warning& w : result.warnings)
            out << "<li>" << Escaped(WarningText(w)) << "</li>\n";
        out << "</ul>\n";
    }

    const MeasureLayout& layout = result.layout;
    std::size_t valueColumns = 0;
    out << "<h2>Ranking</h2>\n<table>\n<tr><th>place</th><th class=\"name\">encoding</th><th>pairs</th>";
    for (const Measure* m : layout.On())
        for (const Statistic& st : m->statistics)
            if (st.reportHeading) {
                out << "<th>" << st.reportHeading << "</th>";
                ++valueColumns;
            }
    out << "</tr>\n";
    int place = 1;
    for (const EncodingResult* e : listed) {
        out << "<tr><td>" << (e->ranked ? std::to_string(place++) : std::string("-")) << "</td><td class=\"name\" title=\""
            << Escaped(e->file) << "\">" << Escaped(FileNameOf(e->file)) << "</td><td>" << e->pairs.size() << "</td>";
        if (!e->ranked) {
            out << "<td class=\"name\" colspan=\"" << valueColumns << "\">no frames compared, not ranked</td></tr>\n";
            continue;
        }
        for (const Measure* m : layout.On())
            for (std::size_t st = 0; st < m->statistics.size(); ++st)
                if (m->statistics[st].reportHeading)
                    out << "<td>" << ShownValue(StatisticOf(result, *e, *m, st), m->statistics[st].format, "-") << "</td>";
        out << "</tr>\n";
    }
    out << "</table>\n";

    if (!result.sets.empty())
        WriteSets(out, result);

    out << "<h2>Per frame</h2>\n<p class=\"legend\">";
    for (std::size_t k = 0; k < ranking.size(); ++k)
        out << "<span><i class=\"swatch\" style=\"background:" << Colours[k % std::size(Colours)] << "\"></i>"
            << Escaped(FileNameOf(ranking[k]->file)) << "</span>";
    out << "</p>\n";
    for (const Measure* m : layout.On())
        for (const PlotOf& plot : m->plots) {
            std::vector<Series> series;
            for (std::size_t k = 0; k < ranking.size(); ++k) {
                Series s{ranking[k]->file, Colours[k % std::size(Colours)], {}};
                for (const PairResult& p : ranking[k]->pairs)
                    if (const double v = PairValue(result, p, *m, plot.column); !std::isnan(v))
                        s.points.emplace_back(static_cast<double>(p.sourceFrame), v);
                series.push_back(std::move(s));
            }
            Plot(out, plot.title, plot.axis, series, plot.fromZero);
        }

    WriteWorstSection(out, result, ranking, pictures);
    out << "</body>\n</html>\n";
}

} // namespace kalvimo::batch

namespace kalvimo::batch {

void WriteTestSetReport(std::ostream& out, const TestSetOutcome& outcome)
{
    WriteReportHead(out, "Kalvimo: test set " + FileNameOf(outcome.file));
    out << "<h1>Kalvimo test set</h1>\n<p>" << Escaped(outcome.file) << ": " << Count(static_cast<std::int64_t>(outcome.sources.size()), "source")
        << ".</p>\n";
    if (!outcome.averages.empty()) {
        out << "<h2>Averages</h2>\n<p>The arithmetic mean of the sources' Bjøntegaard deltas, per class and over every source (class "
               "<i>all</i>); a source whose curves give no number is left out and named.</p>\n";
        out << "<table class=\"averages\">\n<tr><th class=\"name\">class</th><th class=\"name\">set</th><th class=\"name\">measure</th>"
               "<th>BD-rate</th><th>BD-quality</th><th>sources</th><th class=\"name\">left out</th></tr>\n";
        for (const AveragedDelta& a : outcome.averages) {
            std::string left;
            for (const auto& [source, why] : a.leftOut)
                left += (left.empty() ? "" : "; ") + source + " (" + why + ")";
            out << "<tr><td class=\"name\">" << Escaped(a.className.empty() ? "all" : a.className) << "</td><td class=\"name\">" << Escaped(a.set)
                << "</td><td class=\"name\">" << Escaped(a.quality->label) << "</td><td>" << DeltaPercentText(a.ratePercent) << "</td><td>"
                << Escaped(DeltaQualityText(a.bdQuality, *a.measure)) << "</td><td>" << a.averaged << "</td><td class=\"name\">" << Escaped(left)
                << "</td></tr>\n";
        }
        out << "</table>\n";
    }
    for (const SourceResult& s : outcome.sources) {
        out << "<h2>" << Escaped(s.source->name) << (s.source->className.empty() ? "" : " (class " + Escaped(s.source->className) + ")")
            << "</h2>\n<p>" << Escaped(s.result.source) << "</p>\n";
        if (!s.result.sets.empty())
            WriteSetsSection(out, s.result);
    }
    out << "</body>\n</html>\n";
}

} // namespace kalvimo::batch
