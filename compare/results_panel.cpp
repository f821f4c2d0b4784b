#include "results_panel.h"

#include "../app/controls.h"
#include "../app/unit1.h"
#include "core/number_format.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>

namespace kalvimo {
namespace {

const QColor Maroon(128, 0, 0);
const QColor Red(255, 0, 0);

QString PercentText(double value)
{
    return ResultText(value) + u'%';
}

} // namespace

QString ResultText(double value)
{
    QString symbol = QLocale().decimalPoint();
    if (symbol.isEmpty())
        symbol = QStringLiteral(".");
    return QString::fromStdString(FormatNumber(value, symbol.toStdString()));
}

void ShowFrameResult(TForm1& form, const FrameResult& result)
{
    form.coinc->setText(PercentText(result.coincPercent));
    form.RGBdiffer->setText(ResultText(result.rgbDiff));
    form.RGBextrem->setText(ResultText(result.rgbExtrem));
    form.Bright_diff->setText(ResultText(result.brightDiff));
    form.Bright_extrem->setText(ResultText(result.brightExtrem));
    form.generalized->setText(ResultText(result.generalValue));
    SetPaletteColour(form.generalized, QPalette::WindowText, Maroon);
    form.GroupBox1->repaint();
}

void ShowTotals(TForm1& form, const RunTotals& totals)
{
    form.coinc->setText(PercentText(totals.sumCoinc));
    form.extremcoinc->setText(PercentText(totals.maxCoinc));
    form.RGBdiffer->setText(ResultText(totals.sumRgb));
    form.RGBextrem->setText(ResultText(totals.maxRgb));
    form.Bright_diff->setText(ResultText(totals.sumBright));
    form.Bright_extrem->setText(ResultText(totals.maxBright));
    form.generalized->setText(ResultText(totals.sumGeneral));
    form.extremgeneralized->setText(ResultText(totals.maxGeneral));
    form.GroupBox1->repaint();
    SetPaletteColour(form.generalized, QPalette::WindowText, Red);
}

void TForm1::BitBtn6Click(QObject*)
{
    Edit1->selectAll();
    Edit1->copy();
}

} // namespace kalvimo
