// kalvimo-compare's progress display on a clock the test moves: when a line
// is written, what it says, and that a log gets no control characters.
#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace kalvimo::batch {
namespace {

using namespace std::chrono_literals;

// Text alone, with no clock or stream. Time left goes up to the next whole second before it is
// split: 84.2 becomes 85, shown as 1:25, and 3599.5 becomes 3600, which gains an hours field,
// 1:00:00.
TEST(ProgressText, WordsNumbersAndDurations)
{
    const struct {
        const char* name;
        // Filled by position: pairs done, total, encodings, pairs per second, seconds left. An
        // empty one drops its part of the text, and without a usable total the time left is
        // dropped even when given, as the 10 in two rows shows.
        ProgressFigures figures;
        ProgressStyle style;
        std::string text;
    } cases[] = {
        {"one of one", {1, 1, 1, {}, {}}, ProgressStyle::Terminal, "1 of 1 pair (1 encoding)"},
        {"a log leaves out the encodings", {1250, 4800, 3, 41.66, 84.2}, ProgressStyle::Log, "1250 of 4800 pairs, 41.7 pairs/s, 1:25 left"},
        {"a slow run keeps two digits", {3, 1000, 1, 0.042, 23456}, ProgressStyle::Log, "3 of 1000 pairs, 0.042 pairs/s, 6:30:56 left"},
        {"no total: no time left", {7, {}, 2, 3.0, 10}, ProgressStyle::Terminal, "7 pairs (2 encodings), 3.0 pairs/s"},
        {"a total below the pairs is no total", {12, 10, 2, 3.0, 10}, ProgressStyle::Terminal, "12 pairs (2 encodings), 3.0 pairs/s"},
        {"left rounds up", {0, 10, 2, 1.0, 0.2}, ProgressStyle::Log, "0 of 10 pairs, 1.0 pairs/s, 0:01 left"},
        {"an hour", {0, 10, 2, 1.0, 3599.5}, ProgressStyle::Log, "0 of 10 pairs, 1.0 pairs/s, 1:00:00 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressText(c.figures, c.style), c.text);
    }
}

// A run's reports at the clock's times (from the display's making), and
// what the display writes for them and its clearing; two encodings.
TEST(ProgressDisplay, WhenAndWhatItWrites)
{
    // Done and total count pairs of one encoding; the display multiplies both by its encodings, so
    // 1 of 100 reads "2 of 200 pairs".
    struct Report {
        std::chrono::milliseconds at;
        std::int64_t done;
        std::optional<std::int64_t> total;
    };
    // The return goes back over the line on show and K erases what a longer text left beyond the
    // new end, as when a restarted run loses its speed.
    const std::string T = "\r  ", K = "\033[K", Clear = "\r\033[K";
    const struct {
        const char* name;
        ProgressStyle style;
        std::vector<Report> reports;
        // Speeds are counted from the first report: 31 pairs after 3 s give (31 - 1) * 2 / 3 =
        // 20.0, and the 138 left take 6.9 s, shown as 0:07. A falling count moves that start: 5 at
        // 2500 ms to 15 at 3600 ms gives 20 / 1.1 = 18.2.
        std::string written;
    } cases[] = {
        {"a terminal shows the first at once, then at most four a second",
         ProgressStyle::Terminal,
         {{0ms, 1, 100}, {100ms, 5, 100}, {249ms, 9, 100}, {250ms, 10, 100}, {400ms, 12, 100}},
         T + "2 of 200 pairs (2 encodings)" + K + T + "20 of 200 pairs (2 encodings)" + K + Clear},
        {"speed after a second of pairs, time left after three",
         ProgressStyle::Terminal,
         {{0ms, 1, 100}, {1000ms, 11, 100}, {3000ms, 31, 100}},
         T + "2 of 200 pairs (2 encodings)" + K + T + "22 of 200 pairs (2 encodings), 20.0 pairs/s" + K + T
             + "62 of 200 pairs (2 encodings), 20.0 pairs/s, 0:07 left" + K + Clear},
        {"no total: speed, never time left",
         ProgressStyle::Terminal,
         {{0ms, 1, {}}, {1000ms, 11, {}}, {4000ms, 41, {}}},
         T + "2 pairs (2 encodings)" + K + T + "22 pairs (2 encodings), 20.0 pairs/s" + K + T + "82 pairs (2 encodings), 20.0 pairs/s" + K
             + Clear},
        // The speed from the first report, not from the display's making
        // (--dist auto reads every clip before the first pair).
        {"speed from the first pair",
         ProgressStyle::Terminal,
         {{2000ms, 1, 100}, {4000ms, 41, 100}},
         T + "2 of 200 pairs (2 encodings)" + K + T + "82 of 200 pairs (2 encodings), 40.0 pairs/s" + K + Clear},
        {"a run that starts again is timed afresh",
         ProgressStyle::Terminal,
         {{0ms, 1, 100}, {2000ms, 41, 100}, {2500ms, 5, 100}, {3000ms, 10, 100}, {3600ms, 15, 100}},
         T + "2 of 200 pairs (2 encodings)" + K + T + "82 of 200 pairs (2 encodings), 40.0 pairs/s" + K + T + "10 of 200 pairs (2 encodings)" + K
             + T + "20 of 200 pairs (2 encodings)" + K + T + "30 of 200 pairs (2 encodings), 18.2 pairs/s" + K + Clear},
        {"a log says nothing in the first five seconds, then a line every five",
         ProgressStyle::Log,
         {{0ms, 1, 100}, {4999ms, 50, 100}, {5000ms, 51, 100}, {9000ms, 90, 100}, {10000ms, 100, 100}},
         "kalvimo-compare: 102 of 200 pairs, 20.0 pairs/s, 0:05 left\nkalvimo-compare: 200 of 200 pairs, 19.8 pairs/s, 0:00 left\n"},
        {"a short run leaves a log as it was", ProgressStyle::Log, {{0ms, 1, 100}, {4000ms, 100, 100}}, ""},
        {"a terminal without reports is not cleared", ProgressStyle::Terminal, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The display's clock reads this variable by reference, so it must outlive the display, as
        // must err.
        std::chrono::steady_clock::time_point now{};
        std::ostringstream err;
        {
            // The inner block ends the display before err is read, because a terminal's closing
            // Clear is written by its destructor.
            ProgressDisplay display(err, c.style, 2, [&] { return now; });
            for (const Report& r : c.reports) {
                // Times are absolute, not steps, and must be set before the report that is judged
                // by them.
                now = std::chrono::steady_clock::time_point{} + r.at;
                display.Report(ComparisonProgress{r.done, r.total, std::nullopt});
            }
        }
        // The whole stream is compared, so an update too many fails as surely as a wrong text.
        EXPECT_EQ(err.str(), c.written);
    }
}

} // namespace
} // namespace kalvimo::batch
