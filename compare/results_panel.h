// What the results group shows: one frame's values during a run, the run's
// averages and maxima at its start and end; and the clipboard copy of the
// last completed run's generalized average.
#pragma once

#include "frame_measures.h"
#include "run_totals.h"

#include <QString>

class QGroupBox;
class QLineEdit;

namespace kalvimo {

class TLabel;

// The results group and its eight value labels.
struct ResultLabels {
    QGroupBox* group;
    TLabel* generalized;
    TLabel* extremgeneralized;
    TLabel* brightDiff;
    TLabel* brightExtrem;
    TLabel* rgbDiffer;
    TLabel* rgbExtrem;
    TLabel* coinc;
    TLabel* extremcoinc;
};

// A value as the window writes it: general format, 15 significant digits,
// the decimal symbol of the user's locale.
QString ResultText(double value);

// Six labels take the frame's values, "Общий" turns maroon, and the group is
// repainted at once so the user watches the run.
void ShowFrameResult(const ResultLabels& labels, const FrameResult& result);

// All eight labels take the totals; the group is repainted, and then
// "Общий" turns red, which shows with the next repaint: the sign that a
// run has finished.
void ShowTotals(const ResultLabels& labels, const RunTotals& totals);

// Copies the edit's whole text to the clipboard, as select-all and copy do.
void CopyResult(QLineEdit& edit);

} // namespace kalvimo
