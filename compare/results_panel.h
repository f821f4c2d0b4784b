// What the results group shows: one frame's values during a run, the run's
// averages and maxima at its start and end; and the clipboard copy of the
// last completed run's generalized average.
#pragma once

#include "core/frame_measures.h"
#include "core/run_totals.h"

#include <QString>

namespace kalvimo {

class TForm1;

// A value as the window writes it: general format, 15 significant digits,
// the decimal symbol of the user's locale.
QString ResultText(double value);

// Six labels take the frame's values, "Общий" turns maroon, and the group is
// repainted at once so the user watches the run.
void ShowFrameResult(TForm1& form, const FrameResult& result);

// All eight labels take the totals; the group is repainted, and then
// "Общий" turns red, which shows with the next repaint: the sign that a
// run has finished.
void ShowTotals(TForm1& form, const RunTotals& totals);

} // namespace kalvimo
