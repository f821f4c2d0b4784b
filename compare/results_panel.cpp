/*
 * Turns measured values into locale-formatted label text. Both show functions send their numbers
 * through ResultText, with PercentText adding the sign for the coincidence shares, and they differ
 * in the order of colouring and repainting.
 */
#include "results_panel.h"

#include "controls.h"
#include "number_format.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>

namespace kalvimo {
namespace {

QString PercentText(double value)
{
    return ResultText(value) + u'%';
}

} // namespace

QString ResultText(double value)
{
    QString symbol = QLocale().decimalPoint();
    // An empty decimal symbol falls back to a point, so FormatNumber gets at least one character.
    if (symbol.isEmpty())
        symbol = QStringLiteral(".");
    return QString::fromStdString(FormatNumber(value, symbol.toStdString()));
}

// The labels extremcoinc and extremgeneralized are not touched here, so they keep their earlier
// text while frames go by.
void ShowFrameResult(const ResultLabels& labels, const FrameResult& result)
{
    labels.coinc->setText(PercentText(result.coincPercent));
    labels.rgbDiffer->setText(ResultText(result.rgbDiff));
    labels.rgbExtrem->setText(ResultText(result.rgbExtrem));
    labels.brightDiff->setText(ResultText(result.brightDiff));
    labels.brightExtrem->setText(ResultText(result.brightExtrem));
    labels.generalized->setText(ResultText(result.generalValue));
    SetPaletteColour(labels.generalized, QPalette::WindowText, Maroon);
    labels.group->repaint();
}

void ShowTotals(const ResultLabels& labels, const RunTotals& totals)
{
    labels.coinc->setText(PercentText(totals.sumCoinc));
    labels.extremcoinc->setText(PercentText(totals.maxCoinc));
    labels.rgbDiffer->setText(ResultText(totals.sumRgb));
    labels.rgbExtrem->setText(ResultText(totals.maxRgb));
    labels.brightDiff->setText(ResultText(totals.sumBright));
    labels.brightExtrem->setText(ResultText(totals.maxBright));
    labels.generalized->setText(ResultText(totals.sumGeneral));
    labels.extremgeneralized->setText(ResultText(totals.maxGeneral));
    labels.group->repaint();
    SetPaletteColour(labels.generalized, QPalette::WindowText, Red);
}

void CopyResult(QLineEdit& edit)
{
    // copy() takes the selected text, so the selection has to come first.
    edit.selectAll();
    edit.copy();
}

} // namespace kalvimo
