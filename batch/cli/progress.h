// kalvimo-compare's progress on stderr: on a terminal one line rewritten in
// place a few times a second, elsewhere (a log file, a pipe) a plain line
// every few seconds and nothing for a run shorter than that. Its speed is
// the average since the first pair, which a long run steadies.
#pragma once

#include "comparison.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace kalvimo::batch {

enum class ProgressStyle {
    Terminal, // "\r" and an erase to the line's end: the line is rewritten
    Log,      // whole lines, no control characters
};

// What a progress line says. A pair is a sampled source frame with one
// encoding's partner.
struct ProgressFigures {
    std::int64_t pairs = 0;
    std::optional<std::int64_t> total; // pairs the run goes through, where known
    std::size_t encodings = 1;
    std::optional<double> pairsPerSecond;
    std::optional<double> secondsLeft;
};

// Whole seconds, rounded up, as m:ss or h:mm:ss ("1:25", "1:02:05").
std::string DurationText(double seconds);

// The line without its lead or control characters: "1250 of 4800 pairs (3
// encodings), 41.7 pairs/s, 1:25 left" on a terminal; a log's leaves out
// the encodings. A total below the pairs done is left out.
std::string ProgressText(const ProgressFigures& figures, ProgressStyle style);

class ProgressDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // At most one line per interval: a terminal's is shown at once, a log's
    // first once an interval has passed since construction.
    static constexpr std::chrono::milliseconds TerminalInterval{250};
    static constexpr std::chrono::seconds LogInterval{5};
    // The data a speed needs, and the longer stretch a time left needs.
    static constexpr std::chrono::seconds SpeedAfter{1};
    static constexpr std::chrono::seconds LeftAfter{3};

    // err must outlive the display; clock is read at construction and at
    // every Report.
    ProgressDisplay(std::ostream& err, ProgressStyle style, std::size_t encodings, Clock clock = std::chrono::steady_clock::now);
    // Clears a terminal's line.
    ~ProgressDisplay();

    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Shows progress when an interval has passed. Not thread-safe: the
    // comparison's ProgressReport calls it one call at a time.
    void Report(const ComparisonProgress& progress);
    // Erases a terminal's line, if one is shown, so that what follows stands
    // at the line's start; a log's lines stay.
    void Clear();

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    std::ostream& m_err;
    ProgressStyle m_style;
    std::size_t m_encodings;
    Clock m_clock;
    TimePoint m_next;               // the next line is due at or after it
    std::optional<TimePoint> m_from; // the first report (of this round), the speed's start
    std::int64_t m_fromDone = 0;     // source frames done then
    std::int64_t m_lastDone = 0;
    bool m_shown = false;            // a terminal's line stands on the screen
};

} // namespace kalvimo::batch
