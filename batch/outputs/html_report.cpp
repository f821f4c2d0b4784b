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
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvimo::batch {
namespace {

// One colour per encoding, in ranking order, distinct on white.
const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

// The largest number of points a line gets; a longer run shows every k-th.
constexpr std::size_t MostPoints = 4000;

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

// A heading of the given level around html.
std::string Heading(int level, const std::string& html)
{
    return "<h" + std::to_string(level) + ">" + html + "</h" + std::to_string(level) + ">\n";
}

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The marks of the per-frame plots, by the encoded frame's type: a square
// for an intra frame, a dot for a predicted one, a small dot for a
// bidirectional one (the CSS classes of the report's head).
const char* MarkClass(char type)
{
    switch (type) {
    case 'I':
    case 'i': return "fI";
    case 'B':
    case 'b': return "fB";
    default: return "fP";
    }
}

// A pair's value on a per-frame plot, with its encoded frame's type.
struct FramePoint {
    double frame, value;
    char type;
};

struct Series {
    std::string name;
    const char* colour;
    std::vector<FramePoint> points;
};

// One per-frame plot: a line per encoding with a mark per pair showing its
// frame's type, frames across, values up (from 0, or from just below the
// smallest value), both axes labelled. Series k is drawn as g.series with
// data-series k, which the legend of the plot's section hides and shows.
void Plot(std::ostream& out, const std::string& title, const std::string& unit, const std::vector<Series>& series, bool fromZero, int level)
{
    constexpr double Width = 960, Height = 300, Left = 72, Right = 20, Top = 20, Bottom = 48;
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = std::numeric_limits<double>::max(), y1 = std::numeric_limits<double>::lowest();
    for (const Series& s : series)
        for (const FramePoint& p : s.points) {
            x0 = std::min(x0, p.frame);
            x1 = std::max(x1, p.frame);
            if (std::isfinite(p.value)) {
                y0 = std::min(y0, p.value);
                y1 = std::max(y1, p.value);
            }
        }
    if (y0 > y1)
        y0 = y1 = 0;
    if (fromZero)
        y0 = std::min(y0, 0.0);
    else
        y0 -= (y1 - y0) * 0.05;
    if (x0 > x1) {
        out << Heading(level, HtmlText(title)) << "<p>No pair has this measure.</p>\n";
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

    out << Heading(level, HtmlText(title));
    out << "<svg class=\"plot\" width=\"" << Width << "\" height=\"" << Height << "\" viewBox=\"0 0 "
        << Width << ' ' << Height << "\" role=\"img\" aria-label=\"" << HtmlText(title) << "\">\n";
    out << "<rect x=\"" << Left << "\" y=\"" << Top << "\" width=\"" << Width - Left - Right << "\" height=\"" << Height - Top - Bottom
        << "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (double t : Ticks(x0, x1, 8)) {
        out << "<line x1=\"" << Number(sx(t)) << "\" x2=\"" << Number(sx(t)) << "\" y1=\"" << Height - Bottom << "\" y2=\"" << Height - Bottom + 5
            << "\" stroke=\"#999\"/><text class=\"tick\" x=\"" << Number(sx(t)) << "\" y=\"" << Height - Bottom + 18
            << "\" text-anchor=\"middle\">" << TickText(t) << "</text>\n";
    }
    for (double t : Ticks(y0, y1, 5)) {
        out << "<line x1=\"" << Left - 5 << "\" x2=\"" << Width - Right << "\" y1=\"" << Number(sy(t)) << "\" y2=\"" << Number(sy(t))
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << Left - 8 << "\" y=\"" << Number(sy(t) + 4) << "\" text-anchor=\"end\">"
            << TickText(t) << "</text>\n";
    }
    out << "<text x=\"" << (Left + Width - Right) / 2 << "\" y=\"" << Height - 8 << "\" text-anchor=\"middle\">source frame</text>\n";
    out << "<text x=\"16\" y=\"" << (Top + Height - Bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " << (Top + Height - Bottom) / 2
        << ")\">" << HtmlText(unit) << "</text>\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
        const Series& s = series[k];
        const std::size_t every = (s.points.size() + MostPoints - 1) / MostPoints;
        out << "<g class=\"series\" data-series=\"" << k << "\"><polyline class=\"line\" fill=\"none\" stroke=\"" << s.colour
            << "\" stroke-width=\"1.5\" points=\"";
        for (std::size_t i = 0; i < s.points.size(); i += every)
            out << Number(sx(s.points[i].frame)) << ',' << Number(sy(s.points[i].value)) << ' ';
        // The marks of a type as one path of zero-length strokes, whose caps
        // draw them: a few bytes a mark.
        out << "\"/>\n<g class=\"points\" data-encoding=\"" << HtmlText(s.name) << "\" stroke=\"" << s.colour << "\">";
        for (const char* mark : {"fI", "fP", "fB"}) {
            std::string path;
            for (std::size_t i = 0; i < s.points.size(); i += every)
                if (MarkClass(s.points[i].type) == std::string_view(mark))
                    path += 'M' + Number(sx(s.points[i].frame)) + ' ' + Number(sy(s.points[i].value)) + "h0";
            if (!path.empty())
                out << "<path class=\"" << mark << "\" d=\"" << path << "\"/>";
        }
        out << "</g></g>\n";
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

// A rectangle of the plot, in its pixels.
struct Box {
    double left, top, right, bottom;
    bool Meets(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
    bool Within(const Box& o) const { return left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom; }
};

// The advance of text in em at most, in any of the sans-serif faces that
// browsers fall back on: the widths of DejaVu Sans, the widest of them, by
// classes of letters (Liberation Sans and Arial are narrower in every
// class); a character beyond ASCII counts a whole em.
double TextEms(const std::string& text)
{
    double ems = 0;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
                ems += 1;
        } else if (std::string_view("mwMW%@=+<>#~&").find(c) != std::string_view::npos) {
            ems += 1;
        } else if (c >= 'A' && c <= 'Z') {
            ems += 0.8;
        } else if (std::string_view("ijlfrt.,:;'|! ()[]-").find(c) != std::string_view::npos) {
            ems += 0.45;
        } else {
            ems += 0.66;
        }
    }
    return ems;
}

constexpr double LabelPixels = 10; // the font size of a point's label

// The box a label of text takes with its left end at x and its baseline at
// y: the faces' ascent and descent at most, a pixel to spare around.
Box LabelBox(const std::string& text, double x, double y)
{
    return Box{x - 1, y - 0.95 * LabelPixels - 1, x + TextEms(text) * LabelPixels + 1, y + 0.25 * LabelPixels + 1};
}

// Where each point's label goes, or nothing: tried in turn at places
// around the point, nearest first, the first that stays within bounds and
// meets no point and no label placed before it. Returns each label's
// baseline start.
std::vector<std::optional<std::pair<double, double>>> PlaceLabels(const std::vector<std::pair<double, double>>& points,
                                                                  const std::vector<std::string>& texts, const Box& bounds)
{
    constexpr double Mark = 4; // half the side of the square a point's mark takes
    std::vector<Box> taken;
    for (const auto& [x, y] : points)
        taken.push_back(Box{x - Mark, y - Mark, x + Mark, y + Mark});
    // Points left to right, so that neighbours along a curve take turns.
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return points[a].first < points[b].first; });
    std::vector<std::optional<std::pair<double, double>>> placed(points.size());
    for (const std::size_t i : order) {
        const auto [x, y] = points[i];
        const double width = TextEms(texts[i]) * LabelPixels, ascent = 0.95 * LabelPixels, descent = 0.25 * LabelPixels;
        for (const double gap : {6.0, 14.0, 24.0}) {
            const double diagonal = gap * 0.7;
            // Baseline starts: right, above right, below right, left, above
            // left, below left, above, below.
            const std::pair<double, double> starts[] = {
                {x + gap, y + (ascent - descent) / 2}, {x + diagonal, y - diagonal - descent}, {x + diagonal, y + diagonal + ascent},
                {x - gap - width, y + (ascent - descent) / 2}, {x - diagonal - width, y - diagonal - descent}, {x - diagonal - width, y + diagonal + ascent},
                {x - width / 2, y - gap - descent}, {x - width / 2, y + gap + ascent},
            };
            for (const auto& start : starts) {
                const Box box = LabelBox(texts[i], start.first, start.second);
                if (box.Within(bounds) && std::none_of(taken.begin(), taken.end(), [&](const Box& t) { return t.Meets(box); })) {
                    placed[i] = start;
                    taken.push_back(box);
                    break;
                }
            }
            if (placed[i])
                break;
        }
    }
    return placed;
}

// How many samples a fitted curve is drawn with between its first and last
// points, beside the points themselves.
constexpr int CurveSamples = 120;

// A rate-quality plot: each set's points and the curve the deltas fit to
// them (quality against the logarithm of the rate, as the BD-quality
// integrates it), or where it cannot be fitted its points joined by dashed
// straight lines; the rate on a logarithmic axis across, the value up;
// each point labelled by its file's name where the label has room, and
// named when the pointer rests on it.
void RatePlot(std::ostream& out, const std::string& title, const std::string& unit, const std::vector<Curve>& curves, const Measure& m,
              BdMethod method, int level)
{
    constexpr double Width = 960, Height = 360, Left = 72, Right = 120, Top = 20, Bottom = 48;
    struct Drawn {
        std::vector<CurvePoint> points;                   // by rate
        std::vector<std::pair<double, double>> fitted; // log10 of the rate, value; empty: none fitted
    };
    std::vector<Drawn> drawn;
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = x0, y1 = x1;
    for (const Curve& c : curves) {
        Drawn d;
        for (const CurvePoint& p : c.points)
            if (std::isfinite(p.value) && p.rateKbps > 0)
                d.points.push_back(p);
        std::sort(d.points.begin(), d.points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.rateKbps < b.rateKbps; });
        // Fitted as the deltas fit it: quality rising, a value where
        // smaller is better negated, on every point of the set.
        const double sign = m.largerIsBetter ? 1 : -1;
        std::vector<RatePoint> rated;
        for (const CurvePoint& p : c.points)
            rated.push_back(RatePoint{p.rateKbps, sign * p.value});
        if (const auto quality = QualityCurve(rated, method)) {
            const double low = std::log10(d.points.front().rateKbps), high = std::log10(d.points.back().rateKbps);
            std::vector<double> at;
            for (int k = 0; k <= CurveSamples; ++k)
                at.push_back(low + (high - low) * k / CurveSamples);
            for (const CurvePoint& p : d.points)
                at.push_back(std::log10(p.rateKbps));
            std::sort(at.begin(), at.end());
            for (const double l : at)
                d.fitted.emplace_back(l, sign * quality(l));
        }
        for (const CurvePoint& p : d.points) {
            x0 = std::min(x0, p.rateKbps);
            x1 = std::max(x1, p.rateKbps);
            y0 = std::min(y0, p.value);
            y1 = std::max(y1, p.value);
        }
        // A cubic polynomial may reach beyond its points.
        for (const auto& [l, v] : d.fitted) {
            y0 = std::min(y0, v);
            y1 = std::max(y1, v);
        }
        drawn.push_back(std::move(d));
    }
    out << Heading(level, HtmlText(title));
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
    const double logLow = std::log10(x0), logHigh = std::log10(x1);
    const auto sl = [&](double log10Rate) { return Left + (log10Rate - logLow) / (logHigh - logLow) * (Width - Left - Right); };
    const auto sx = [&](double x) { return sl(std::log10(x)); };
    const auto sy = [&](double y) { return Top + (1 - (y - y0) / (y1 - y0)) * (Height - Top - Bottom); };
    out << "<svg class=\"curves\" width=\"" << Width << "\" height=\"" << Height << "\" viewBox=\"0 0 " << Width << ' ' << Height
        << "\" role=\"img\" aria-label=\"" << HtmlText(title) << "\">\n";
    out << "<rect x=\"" << Left << "\" y=\"" << Top << "\" width=\"" << Width - Left - Right << "\" height=\"" << Height - Top - Bottom
        << "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (double t : LogTicks(x0, x1))
        out << "<line x1=\"" << Number(sx(t)) << "\" x2=\"" << Number(sx(t)) << "\" y1=\"" << Top << "\" y2=\"" << Height - Bottom + 5
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << Number(sx(t)) << "\" y=\"" << Height - Bottom + 18
            << "\" text-anchor=\"middle\">" << TickText(t) << "</text>\n";
    for (double t : Ticks(y0, y1, 5))
        out << "<line x1=\"" << Left - 5 << "\" x2=\"" << Width - Right << "\" y1=\"" << Number(sy(t)) << "\" y2=\"" << Number(sy(t))
            << "\" stroke=\"#e4e4e4\"/><text class=\"tick\" x=\"" << Left - 8 << "\" y=\"" << Number(sy(t) + 4) << "\" text-anchor=\"end\">"
            << TickText(t) << "</text>\n";
    out << "<text x=\"" << (Left + Width - Right) / 2 << "\" y=\"" << Height - 8
        << "\" text-anchor=\"middle\">video bit rate, kbit/s (logarithmic)</text>\n";
    out << "<text x=\"16\" y=\"" << (Top + Height - Bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " << (Top + Height - Bottom) / 2
        << ")\">" << HtmlText(unit) << "</text>\n";
    std::vector<std::pair<double, double>> at;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const Curve& c = curves[k];
        const Drawn& d = drawn[k];
        if (!d.fitted.empty()) {
            out << "<path class=\"fit\" data-set=\"" << HtmlText(c.name) << "\" data-method=\"" << MethodName(method) << "\" fill=\"none\" stroke=\""
                << c.colour << "\" stroke-width=\"1.5\" d=\"";
            for (std::size_t i = 0; i < d.fitted.size(); ++i)
                out << (i ? 'L' : 'M') << Number(sl(d.fitted[i].first)) << ',' << Number(sy(d.fitted[i].second));
        } else {
            out << "<path class=\"joined\" data-set=\"" << HtmlText(c.name) << "\" fill=\"none\" stroke=\"" << c.colour
                << "\" stroke-width=\"1.5\" stroke-dasharray=\"5 4\" d=\"";
            for (std::size_t i = 0; i < d.points.size(); ++i)
                out << (i ? 'L' : 'M') << Number(sx(d.points[i].rateKbps)) << ',' << Number(sy(d.points[i].value));
        }
        out << "\"/>\n<g class=\"points\" data-set=\"" << HtmlText(c.name) << "\" fill=\"" << c.colour << "\">";
        for (const CurvePoint& p : d.points) {
            out << "<circle cx=\"" << Number(sx(p.rateKbps)) << "\" cy=\"" << Number(sy(p.value)) << "\" r=\"3\"><title>" << HtmlText(p.encoding->file)
                << "</title></circle>";
            at.emplace_back(sx(p.rateKbps), sy(p.value));
            names.push_back(FileNameOf(p.encoding->file));
        }
        out << "</g>\n";
    }
    // The labels over every curve, each kept clear of the others and of the
    // points; one too far from its point has a line to it.
    const auto places = PlaceLabels(at, names, Box{Left + 1, Top + 1, Width - 2, Height - Bottom - 1});
    bool unlabelled = false;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (!places[i]) {
            unlabelled = true;
            continue;
        }
        const auto [x, y] = *places[i];
        const Box box = LabelBox(names[i], x, y);
        const double nearX = std::clamp(at[i].first, box.left, box.right), nearY = std::clamp(at[i].second, box.top, box.bottom);
        if (std::hypot(nearX - at[i].first, nearY - at[i].second) > 10)
            out << "<line class=\"leader\" x1=\"" << Number(at[i].first) << "\" y1=\"" << Number(at[i].second) << "\" x2=\"" << Number(nearX)
                << "\" y2=\"" << Number(nearY) << "\" stroke=\"#999\" stroke-width=\"0.75\"/>";
        out << "<text class=\"label\" x=\"" << Number(x) << "\" y=\"" << Number(y) << "\">" << HtmlText(names[i]) << "</text>\n";
    }
    out << "</svg>\n";
    if (unlabelled)
        out << "<p class=\"note\">Points without a label name their file when the pointer rests on them.</p>\n";
    if (std::any_of(drawn.begin(), drawn.end(), [](const Drawn& d) { return d.fitted.empty() && d.points.size() > 1; }))
        out << "<p class=\"note\">A dashed line joins the points of a set whose curve cannot be fitted (see the deltas' reasons).</p>\n";
}

// Encodings in the order of their bit rates, those without one last.
std::vector<const EncodingResult*> ByRate(std::vector<const EncodingResult*> encodings)
{
    const auto rate = [](const EncodingResult* e) { return std::isnan(e->bitrateKbps) ? std::numeric_limits<double>::infinity() : e->bitrateKbps; };
    std::stable_sort(encodings.begin(), encodings.end(), [&](const EncodingResult* a, const EncodingResult* b) { return rate(a) < rate(b); });
    return encodings;
}

// The encodings of set (empty: those in no set), in the order of their bit
// rates.
std::vector<const EncodingResult*> SetByRate(const BatchResult& result, const std::string& set)
{
    std::vector<const EncodingResult*> members;
    for (const EncodingResult& e : result.encodings)
        if (e.set == set)
            members.push_back(&e);
    return ByRate(std::move(members));
}

// The qualities of m that the deltas list: the one the curves use, then
// the others of its pooling.
std::vector<const BdQuality*> ListedQualities(const BatchResult& result, const Measure& m)
{
    const BdQuality& chosen = CurveQuality(result, m);
    std::vector<const BdQuality*> listed{&chosen};
    for (const BdQuality& q : m.bdQualities)
        if (&q != &chosen && std::string_view(q.pooling) == chosen.pooling)
            listed.push_back(&q);
    return listed;
}

// A rate-quality table: each encoding's bit rate, then each measure's
// qualities, in the order of the rates.
void RateTable(std::ostream& out, const BatchResult& result, const std::string& set, const std::vector<const EncodingResult*>& encodings)
{
    std::size_t columns = 0;
    out << "<div class=\"wide\"><table class=\"rd\" data-set=\"" << HtmlText(set) << "\">\n<tr><th class=\"name\">encoding</th><th>video kbit/s</th><th>pairs</th>";
    for (const Measure* m : result.layout.On())
        for (const BdQuality* q : ListedQualities(result, *m)) {
            out << "<th>" << HtmlText(q->label) << "</th>";
            ++columns;
        }
    out << "</tr>\n";
    for (const EncodingResult* e : encodings) {
        out << "<tr><td class=\"name\" title=\"" << HtmlText(e->file) << "\">" << HtmlText(FileNameOf(e->file)) << "</td><td>"
            << (std::isnan(e->bitrateKbps) ? std::string("-") : Number(e->bitrateKbps)) << "</td><td>" << e->pairs.size() << "</td>";
        if (!e->ranked) {
            out << "<td class=\"name\" colspan=\"" << columns << "\">no frames compared</td></tr>\n";
            continue;
        }
        for (const Measure* m : result.layout.On())
            for (const BdQuality* q : ListedQualities(result, *m))
                out << "<td>" << ShownValue(StatisticOf(result, *e, *m, q->statistic), m->statistics[q->statistic].format, "-") << "</td>";
        out << "</tr>\n";
    }
    out << "</table></div>\n";
}

// The sets' tables of rates and qualities, their deltas against the anchor
// and their curves on every measure turned on, under headings of the given
// level.
void WriteSets(std::ostream& out, const BatchResult& result, int level)
{
    out << "<p>Each set's encodings in the order of their video bit rates, with the qualities their curves are drawn from.</p>\n";
    for (std::size_t k = 0; k < result.sets.size(); ++k) {
        out << Heading(level, "Set " + HtmlText(QuotedPath(result.sets[k])) + (k == 0 ? " (anchor)" : ""));
        RateTable(out, result, result.sets[k], SetByRate(result, result.sets[k]));
    }
    if (const auto alone = SetByRate(result, ""); !alone.empty()) {
        out << Heading(level, "In no set");
        RateTable(out, result, "", alone);
    }
    out << Heading(level, "Bjøntegaard deltas") << "<p>Against the set " << HtmlText(QuotedPath(result.sets.front())) << ", the curves by "
        << MethodText(result.bdMethod)
        << " over the range both cover: BD-rate, the average difference in bits at equal quality (negative: fewer bits); BD-quality, the "
           "average difference in quality at equal rate (positive: better; for a value where smaller is better, that much smaller).</p>\n";
    out << "<table class=\"deltas\">\n<tr><th class=\"name\">set</th><th class=\"name\">measure</th><th>BD-rate</th><th>BD-quality</th>"
           "<th class=\"name\">why no number</th></tr>\n";
    for (const SetDelta& d : result.deltas) {
        std::string reason = d.delta.ratePercent ? "" : d.delta.rateReason;
        if (!d.delta.quality && d.delta.qualityReason != reason)
            reason += (reason.empty() ? "" : "; ") + d.delta.qualityReason;
        out << "<tr><td class=\"name\">" << HtmlText(d.set) << "</td><td class=\"name\">" << HtmlText(d.quality->label) << "</td><td>"
            << DeltaPercentText(d.delta.ratePercent) << "</td><td>" << HtmlText(DeltaQualityText(d.delta.quality, *d.measure))
            << "</td><td class=\"name\">" << HtmlText(reason) << "</td></tr>\n";
    }
    out << "</table>\n" << Heading(level, "Curves") << "<p>Each set's curve is the one its BD-quality integrates: "
        << MethodText(result.bdMethod) << " of the quality over the logarithm of the rate.</p>\n<p class=\"legend\">";
    for (std::size_t k = 0; k < result.sets.size(); ++k)
        out << "<span><i class=\"swatch\" style=\"background:" << Colours[k % std::size(Colours)] << "\"></i>" << HtmlText(result.sets[k])
            << (k == 0 ? " (anchor)" : "") << "</span>";
    out << "</p>\n";
    for (const Measure* m : result.layout.On()) {
        const BdQuality& quality = CurveQuality(result, *m);
        std::vector<Curve> curves;
        for (std::size_t k = 0; k < result.sets.size(); ++k)
            curves.push_back(Curve{result.sets[k], Colours[k % std::size(Colours)], CurveOf(result, result.sets[k], *m, quality)});
        const std::string name = quality.label;
        RatePlot(out, name + " against bit rate", name + (m->largerIsBetter ? " (larger is better)" : " (smaller is better)"), curves, *m,
                 result.bdMethod, level + 1);
    }
}

// The per-frame plots of some encodings, in a section of their own whose
// legend hides and shows each encoding's lines: a plot per measure's plot,
// and the bits of each encoded frame's packet.
void WriteFrameGroup(std::ostream& out, const BatchResult& result, const std::string& title, const std::vector<const EncodingResult*>& encodings)
{
    if (encodings.empty())
        return;
    out << "<section class=\"frames\">\n";
    const int level = title.empty() ? 3 : 4;
    if (!title.empty())
        out << Heading(3, title);
    out << "<p class=\"legend\">";
    for (std::size_t k = 0; k < encodings.size(); ++k)
        out << "<span class=\"toggle\" data-series=\"" << k << "\" role=\"button\" tabindex=\"0\" aria-pressed=\"true\" title=\""
            << HtmlText(encodings[k]->file) << "\"><i class=\"swatch\" style=\"background:" << Colours[k % std::size(Colours)] << "\"></i>"
            << HtmlText(FileNameOf(encodings[k]->file)) << "</span>";
    out << "</p>\n";
    const auto series = [&](const std::function<double(const PairResult&)>& value) {
        std::vector<Series> all;
        for (std::size_t k = 0; k < encodings.size(); ++k) {
            Series s{encodings[k]->file, Colours[k % std::size(Colours)], {}};
            for (const PairResult& p : encodings[k]->pairs)
                if (const double v = value(p); !std::isnan(v))
                    s.points.push_back(FramePoint{static_cast<double>(p.sourceFrame), v, p.encodedType});
            all.push_back(std::move(s));
        }
        return all;
    };
    for (const Measure* m : result.layout.On())
        for (const PlotOf& plot : m->plots)
            Plot(out, plot.title, plot.axis, series([&](const PairResult& p) { return PairValue(result, p, *m, plot.column); }), plot.fromZero, level);
    const std::vector<Series> bits =
        series([](const PairResult& p) { return p.encodedBits < 0 ? std::numeric_limits<double>::quiet_NaN() : p.encodedBits / 1000.0; });
    if (std::any_of(bits.begin(), bits.end(), [](const Series& s) { return !s.points.empty(); }))
        Plot(out, "Bits per frame", "kbit (the encoded frame's packet)", bits, true, level);
    out << "</section>\n";
}

// A click (or Enter or Space) on an encoding in a per-frame legend hides or
// shows its lines and marks in the plots of its section.
const char* const ToggleScript = R"(<script>
for (const entry of document.querySelectorAll('.toggle')) {
  const flip = () => {
    const hidden = entry.classList.toggle('off');
    entry.setAttribute('aria-pressed', String(!hidden));
    for (const g of entry.closest('section').querySelectorAll('g.series[data-series="' + entry.dataset.series + '"]'))
      g.classList.toggle('hidden', hidden);
  };
  entry.addEventListener('click', flip);
  entry.addEventListener('keydown', e => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); flip(); } });
}
</script>
)";

} // namespace

void WriteReportHead(std::ostream& out, const std::string& title)
{
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << HtmlText(title) << "</title>\n";
    out << "<style>\nbody{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}\n"
           "table{border-collapse:collapse;margin:8px 0;font-size:13px}\nth,td{padding:2px 6px;border-bottom:1px solid #ddd;text-align:right}\n"
           "th.name,td.name{text-align:left}\ntd{white-space:nowrap}\ntd.path{white-space:normal;word-break:break-all}\n.tick{font-size:11px;fill:#444}\nsvg text{font-family:sans-serif;font-size:12px}\n"
           ".legend span{display:inline-block;margin-right:16px}\n.swatch{display:inline-block;width:12px;height:12px;margin-right:4px}\n"
           "figure{display:inline-block;margin:4px 8px 4px 0;vertical-align:top}\nfigcaption{font-size:12px}\n"
           "svg text.label{font-size:10px;fill:#333}\n.note{font-size:12px;color:#555}\n"
           ".toggle{cursor:pointer;user-select:none}\n.toggle.off{opacity:0.4;text-decoration:line-through}\ng.hidden{display:none}\n"
           ".wide{overflow-x:auto}\n"
           "svg .fI{stroke-width:5;stroke-linecap:square}\nsvg .fP{stroke-width:4.4;stroke-linecap:round}\nsvg .fB{stroke-width:2.4;stroke-linecap:round}\n"
           "</style>\n</head>\n<body>\n";
}

void WriteSetsSection(std::ostream& out, const BatchResult& result, int level)
{
    WriteSets(out, result, level);
}

void WriteReport(std::ostream& out, const BatchResult& result, const ReportPictures* pictures)
{
    const std::vector<const EncodingResult*> ranking = Ranking(result);
    std::vector<const EncodingResult*> listed = ranking;
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            listed.push_back(&e);
    const bool sets = !result.sets.empty();

    WriteReportHead(out, "Kalvimo: " + FileNameOf(result.source) + " and " + Count(static_cast<std::int64_t>(result.encodings.size()), "encoding"));
    out << "<h1>Kalvimo comparison</h1>\n";

    out << "<h2>Clips</h2>\n<table>\n<tr><th class=\"name\">clip</th><th class=\"name\">file</th>" << (sets ? "<th class=\"name\">set</th>" : "")
        << "<th>size</th><th>frames</th><th class=\"name\">codec and container</th><th>file bytes</th><th>video kbit/s</th><th>duration s</th>"
           "<th>bits per pixel</th></tr>\n";
    const auto count = [](std::int64_t n) { return n < 0 ? std::string("not read to its end") : std::to_string(n); };
    out << "<tr><td class=\"name\">source</td><td class=\"name path\">" << HtmlText(result.source) << "</td>" << (sets ? "<td></td>" : "") << "<td>"
        << result.sourceWidth << " x " << result.sourceHeight << "</td><td>" << count(result.sourceFrameCount) << "</td><td class=\"name\">"
        << HtmlText(result.sourceStream) << "</td><td></td><td></td><td></td><td></td></tr>\n";
    const auto cost = [](double v, const char* format) {
        if (std::isnan(v))
            return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    for (const EncodingResult& e : result.encodings)
        out << "<tr><td class=\"name\">encoding</td><td class=\"name path\">" << HtmlText(e.file) << "</td>"
            << (sets ? "<td class=\"name\">" + HtmlText(e.set) + "</td>" : "") << "<td>" << result.sourceWidth << " x " << result.sourceHeight
            << "</td><td>" << count(e.frameCount) << "</td><td class=\"name\">" << HtmlText(e.stream) << "</td><td>"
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
    if (sets)
        out << "; each set's encodings in the order of their bit rates.</p>\n";
    else
        out << "; ranked by " << HtmlText(RankingMeasure(result.rankBy)) << " first.</p>\n";
    if (!result.warnings.empty()) {
        out << "<ul class=\"warnings\">\n";
        for (const Warning& w : result.warnings)
            out << "<li>" << HtmlText(WarningText(w)) << "</li>\n";
        out << "</ul>\n";
    }

    const MeasureLayout& layout = result.layout;
    if (sets) {
        out << "<h2 id=\"rate-and-quality\">Rate and quality</h2>\n";
        WriteSets(out, result, 3);
    } else {
        std::size_t valueColumns = 0;
        // Wide with many measures on: it scrolls within the page's width.
        out << "<h2>Ranking</h2>\n<div class=\"wide\"><table class=\"ranking\">\n<tr><th>place</th><th class=\"name\">encoding</th><th>pairs</th>";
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
                << HtmlText(e->file) << "\">" << HtmlText(FileNameOf(e->file)) << "</td><td>" << e->pairs.size() << "</td>";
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
        out << "</table></div>\n";
    }

    out << "<h2>Per frame</h2>\n<p>Each pair at its source frame, marked by its encoded frame's type as the decoder gives it: a square for an "
           "I frame, a dot for a P frame, a small dot for a B frame. A click on an encoding in a legend hides or shows its lines.</p>\n";
    if (sets) {
        const auto compared = [](std::vector<const EncodingResult*> encodings) {
            std::erase_if(encodings, [](const EncodingResult* e) { return !e->ranked; });
            return encodings;
        };
        for (const std::string& set : result.sets)
            WriteFrameGroup(out, result, "Set " + HtmlText(QuotedPath(set)), compared(SetByRate(result, set)));
        WriteFrameGroup(out, result, "In no set", compared(SetByRate(result, "")));
    } else {
        WriteFrameGroup(out, result, "", ranking);
    }

    WriteWorstSection(out, result, ranking, pictures);
    out << ToggleScript;
    out << "</body>\n</html>\n";
}

} // namespace kalvimo::batch

namespace kalvimo::batch {

void WriteTestSetReport(std::ostream& out, const TestSetOutcome& outcome)
{
    WriteReportHead(out, "Kalvimo: test set " + FileNameOf(outcome.file));
    out << "<h1>Kalvimo test set</h1>\n<p>" << HtmlText(outcome.file) << ": " << Count(static_cast<std::int64_t>(outcome.sources.size()), "source")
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
            out << "<tr><td class=\"name\">" << HtmlText(a.className.empty() ? "all" : a.className) << "</td><td class=\"name\">" << HtmlText(a.set)
                << "</td><td class=\"name\">" << HtmlText(a.quality->label) << "</td><td>" << DeltaPercentText(a.ratePercent) << "</td><td>"
                << HtmlText(DeltaQualityText(a.bdQuality, *a.measure)) << "</td><td>" << a.averaged << "</td><td class=\"name\">" << HtmlText(left)
                << "</td></tr>\n";
        }
        out << "</table>\n";
    }
    // The sources by class, in the order the sources first name the
    // classes, those in no class last; each source's sets as a run on it
    // alone shows them.
    std::vector<std::string> classes;
    for (const SourceResult& s : outcome.sources)
        if (std::find(classes.begin(), classes.end(), s.source->className) == classes.end())
            classes.push_back(s.source->className);
    std::stable_partition(classes.begin(), classes.end(), [](const std::string& c) { return !c.empty(); });
    const bool classed = !classes.front().empty();
    for (const std::string& c : classes) {
        if (classed)
            out << "<h2 class=\"class\">" << (c.empty() ? std::string("In no class") : "Class " + HtmlText(c)) << "</h2>\n";
        for (const SourceResult& s : outcome.sources) {
            if (s.source->className != c)
                continue;
            out << Heading(classed ? 3 : 2, "Source " + HtmlText(s.source->name)) << "<p class=\"source\">" << HtmlText(s.result.source) << "</p>\n";
            if (!s.result.sets.empty())
                WriteSetsSection(out, s.result, classed ? 4 : 3);
        }
    }
    out << "</body>\n</html>\n";
}

} // namespace kalvimo::batch
