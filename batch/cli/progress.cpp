/*
 * Turns counts of finished source frames into progress lines, limited to one per interval. Report
 * scales frames to pairs, derives speed and time left from a remembered starting point, and has
 * ProgressText word the line, with DurationText for the time. On a terminal the line stays open,
 * so Clear has to run before other text is written there.
 */
#include "progress.h"

#include "reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace kalvimo::batch {

std::string DurationText(double seconds)
{
    // Rounding comes before the choice of form: 84.2 gives 85 and "1:25", while 3599.5 gives 3600
    // and so "1:00:00", not "60:00". A negative time counts as zero.
    const auto whole = static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0)));
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600), static_cast<long long>(whole / 60 % 60),
                      static_cast<long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
    return text;
}

std::string ProgressText(const ProgressFigures& figures, ProgressStyle style)
{
    std::string text;
    if (figures.total && *figures.total >= figures.pairs)
        text = std::to_string(figures.pairs) + " of " + Count(*figures.total, "pair");
    else
        text = Count(figures.pairs, "pair");
    if (style == ProgressStyle::Terminal)
        text += " (" + Count(static_cast<std::int64_t>(figures.encodings), "encoding") + ")";
    if (figures.pairsPerSecond) {
        // Slow runs (VMAF on large pictures) keep two digits that mean something.
        char rate[48];
        // 41.66 shows as "41.7" and 0.034 as "0.034", which one fixed decimal would turn into
        // "0.0".
        std::snprintf(rate, sizeof rate, *figures.pairsPerSecond >= 1 ? "%.1f" : "%.2g", *figures.pairsPerSecond);
        text += std::string(", ") + rate + " pairs/s";
    }
    // Tests the total again, since a total below the pairs done gives a negative time, which
    // DurationText would show as "0:00".
    if (figures.secondsLeft && figures.total && *figures.total >= figures.pairs)
        text += ", " + DurationText(*figures.secondsLeft) + " left";
    return text;
}

ProgressDisplay::ProgressDisplay(std::ostream& err, ProgressStyle style, std::size_t encodings, Clock clock)
    : m_err(err), m_style(style), m_encodings(encodings), m_clock(std::move(clock))
{
    m_next = m_clock();
    if (m_style == ProgressStyle::Log)
        m_next += LogInterval;
}

ProgressDisplay::~ProgressDisplay()
{
    Clear();
}

void ProgressDisplay::Report(const ComparisonProgress& progress)
{
    const TimePoint now = m_clock();
    // A run that starts again (segments that fell back to one reading)
    // times its speed afresh.
    if (!m_from || progress.done < m_lastDone) {
        // Set before the interval test below, so a report too early to be shown still starts the
        // timing.
        m_from = now;
        m_fromDone = progress.done;
    }
    // Kept up to date even when no line is due; otherwise a restart between two lines could go
    // unnoticed.
    m_lastDone = progress.done;
    if (now < m_next)
        return;
    using Duration = std::chrono::steady_clock::duration;
    // Counted from now rather than from the old m_next, so a long gap is not followed by a burst
    // of lines.
    m_next = now + (m_style == ProgressStyle::Terminal ? Duration(TerminalInterval) : Duration(LogInterval));

    const auto encodings = static_cast<std::int64_t>(progress.encodings.value_or(m_encodings));
    ProgressFigures figures;
    figures.encodings = progress.encodings.value_or(m_encodings);
    figures.pairs = progress.done * encodings;
    if (progress.total)
        figures.total = *progress.total * encodings;
    const std::chrono::duration<double> timed = now - *m_from;
    // Frames done before m_from don't count: with 3 encodings, going from 10 to 50 frames in 2
    // seconds gives 40 * 3 / 2 = 60 pairs/s.
    if (timed >= SpeedAfter)
        figures.pairsPerSecond = static_cast<double>((progress.done - m_fromDone) * encodings) / timed.count();
    // The speed is zero when no frame has finished since m_from, hence the test before dividing.
    // At 60 pairs/s, 150 of 1350 pairs leave 1200 / 60 = 20 seconds.
    if (timed >= LeftAfter && figures.total && figures.pairsPerSecond && *figures.pairsPerSecond > 0)
        figures.secondsLeft = static_cast<double>(*figures.total - figures.pairs) / *figures.pairsPerSecond;

    if (m_style == ProgressStyle::Terminal) {
        // The erase after the text, not before it: the line never blinks.
        m_err << "\r  " << ProgressText(figures, m_style) << "\033[K" << std::flush;
        m_shown = true;
    } else {
        m_err << "kalvimo-compare: " << ProgressText(figures, m_style) << "\n" << std::flush;
    }
}

void ProgressDisplay::Clear()
{
    // Only the terminal branch of Report sets m_shown, so a log gets no control characters, and a
    // second call does nothing.
    if (!m_shown)
        return;
    m_err << "\r\033[K" << std::flush;
    m_shown = false;
}

} // namespace kalvimo::batch
