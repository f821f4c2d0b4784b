// The comparison run: for each sampled pair, both players seek, the two panels
// are captured as displayed, measured, shown and summed; at the end the
// averages and maxima are shown and the generalized average is kept for the
// clipboard. One synchronous handler: the window takes no input meanwhile,
// only the results group and the panels repaint.
#include "comparison_run.h"

#include "../app/controls.h"
#include "../app/message_box.h"
#include "../app/spin_edit.h"
#include "../app/unit1.h"
#include "../clips/clip_slots.h"
#include "../clips/media_player.h"
#include "results_panel.h"

#include <QLineEdit>
#include <QPainter>

#include <cstdint>

namespace kalvimo {

RunTotals runTotals;

namespace {

// Copies what the panel shows into the picture, one to one from the panel's
// top-left corner. The picture keeps the frame size; it is made (white) the
// first time and overwritten whole after that.
void Capture(QWidget& panel, TImage& image)
{
    if (image.picture().size() != QSize(FrameWidth, FrameHeight) || image.picture().format() != QImage::Format_RGB32) {
        QImage blank(FrameWidth, FrameHeight, QImage::Format_RGB32);
        blank.fill(Qt::white);
        image.setPicture(blank);
    }
    QPainter painter(&image.picture());
    panel.render(&painter, QPoint(0, 0), QRegion(0, 0, panel.width(), panel.height()),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

FrameView ViewOf(const QImage& picture)
{
    return FrameView{picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height()};
}

// Gives both players their input back however the run ends.
class ReenablePlayers {
public:
    explicit ReenablePlayers(TForm1& form) : m_form(form) {}
    ~ReenablePlayers()
    {
        m_form.MediaPlayer1->setEnabled(true);
        m_form.MediaPlayer2->setEnabled(true);
    }

private:
    TForm1& m_form;
};

} // namespace

void TForm1::BitBtn3Click(QObject*)
{
    if (!slot1.loaded && !slot2.loaded) {
        ShowMessage(QStringLiteral("Clips not loaded!"));
        return;
    }
    if (!slot1.loaded) {
        ShowMessage(QStringLiteral("Clip 1 not open!"));
        return;
    }
    if (!slot2.loaded) {
        ShowMessage(QStringLiteral("Clip 2 not Open!"));
        return;
    }

    runTotals = RunTotals{};
    ShowTotals(*this, runTotals);

    const ReenablePlayers reenable(*this);
    MediaPlayer1->Stop();
    MediaPlayer1->setEnabled(false);
    MediaPlayer2->Stop();
    MediaPlayer2->setEnabled(false);

    if (MediaPlayer2->Position() != 0)
        MediaPlayer2->setPosition(MediaPlayer2->Position() - 1);
    if (MediaPlayer1->Position() != 0)
        MediaPlayer1->setPosition(MediaPlayer1->Position() - 1);

    const std::int64_t start = StartPos->Value();
    const std::int64_t step = Step->Value();
    const int count = Count->Value();
    const std::int64_t dist = Dist->Value();

    for (int i = 0; i < count; ++i) {
        const std::int64_t f = start + step * i;
        MediaPlayer1->setPosition(f);
        MediaPlayer1->Stop();
        MediaPlayer2->setPosition(f + dist);
        MediaPlayer2->Stop();
        Capture(*Panel1, *Img1);
        Capture(*Panel2, *Img2);
        const FrameResult result = CompareFrame(ViewOf(Img1->picture()), ViewOf(Img2->picture()));
        ShowFrameResult(*this, result);
        AddToTotals(runTotals, result);
    }

    AverageTotals(runTotals, count);
    ShowTotals(*this, runTotals);
    Edit1->setText(ResultText(runTotals.sumGeneral));
}

} // namespace kalvimo
