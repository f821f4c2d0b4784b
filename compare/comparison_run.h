// The comparison run behind "Сравнить": for each sampled pair, both players
// seek, the two whole frames the panels show are measured, shown and summed;
// at the end the averages and maxima are shown and the generalized average is
// kept for the clipboard. One synchronous call: the window takes no input
// meanwhile, only the results group and the panels repaint.
#pragma once

#include "results_panel.h"
#include "run_totals.h"

#include <QString>

#include <cstdint>
#include <optional>

class QLineEdit;

namespace kalvimo {

class TCSpinEdit;
class TImage;
class TMediaPlayer;

// What a run reads and writes of the window.
struct ComparisonControls {
    TMediaPlayer* player1;
    TMediaPlayer* player2;
    TImage* img1; // the pair's frames as measured
    TImage* img2;
    TCSpinEdit* startPos;
    TCSpinEdit* step;
    TCSpinEdit* count;
    TCSpinEdit* dist;
    ResultLabels results;
    QLineEdit* edit1; // keeps the last completed run's generalized average
};

// The run: the slots must be loaded (else one of three messages); a run
// that cannot compare every pair it samples (a frame outside a clip, frames
// of two sizes) is refused with a message, and so once is one whose
// offset another matches clearly better; nothing moves then. Throws the
// players' errors, and when a clip's frame size changes partway.
void RunComparison(const ComparisonControls& controls);

// The sums and maxima of the current or last run; zero at start.
extern RunTotals runTotals;

// The clips and values of the last run that the offset check stopped
// because another Разница matched clip 1 clearly better: pressing
// "Сравнить" again with the same runs as asked, since the user may mean it.
struct AdvisedRun {
    QString file1, file2;
    std::int64_t start, step, count, dist;
    bool operator==(const AdvisedRun&) const = default;
};
extern std::optional<AdvisedRun> advisedRun;

} // namespace kalvimo
