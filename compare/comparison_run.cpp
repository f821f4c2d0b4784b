// The comparison run: for each sampled pair, both players seek, the two
// whole frames the panels show are measured, shown and summed; at the end the
// averages and maxima are shown and the generalized average is kept for the
// clipboard. One synchronous handler: the window takes no input meanwhile,
// only the results group and the panels repaint. A run that cannot compare
// every pair it samples (a frame past a clip's end, frames of two sizes) is
// refused before anything moves.
#include "comparison_run.h"

#include "../app/controls.h"
#include "../app/message_box.h"
#include "../app/spin_edit.h"
#include "../app/unit1.h"
#include "../clips/clip_slots.h"
#include "../clips/media_player.h"
#include "offset_check.h"
#include "results_panel.h"

#include <QLineEdit>

#include <cstdint>
#include <optional>

namespace kalvimo {

RunTotals runTotals;
std::optional<AdvisedRun> advisedRun;

namespace {

QString SizeText(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// Why the pairs f = start + step * i (i < count) of clip 1 with f + dist of
// clip 2 cannot all be compared, or nothing when they can.
QString Refusal(const TMediaPlayer& player1, const TMediaPlayer& player2, std::int64_t start, std::int64_t step, int count,
                std::int64_t dist)
{
    const QSize size1 = player1.FrameSize(), size2 = player2.FrameSize();
    if (size1 != size2)
        return QStringLiteral("Clip 2 is %1 and clip 1 %2: only frames of one size can be compared.").arg(SizeText(size2), SizeText(size1));
    const auto missing = [](int clip, std::int64_t frame, int length) {
        if (frame < 0)
            return QStringLiteral("Frame %1 of clip %2 does not exist: frames are counted from 0.").arg(frame).arg(clip);
        return QStringLiteral("Frame %1 of clip %2 does not exist: the clip has %3 frames (0 to %4).").arg(frame).arg(clip).arg(length).arg(length - 1);
    };
    const int length1 = player1.Length(), length2 = player2.Length();
    for (int i = 0; i < count; ++i) {
        const std::int64_t f = start + step * i;
        if (f < 0 || f >= length1)
            return missing(1, f, length1);
        if (f + dist < 0 || f + dist >= length2)
            return missing(2, f + dist, length2);
    }
    return {};
}

// The frame a player shows, whole, into the picture. The pair's two frames
// must have one size: a clip whose frame size changes on the way ends the run.
void Capture(const TMediaPlayer& player, TImage& image)
{
    image.picture() = player.Frame();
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

    // Read before anything changes: a run refused below leaves everything
    // as it was.
    const std::int64_t start = StartPos->Value();
    const std::int64_t step = Step->Value();
    const int count = Count->Value();
    const std::int64_t dist = Dist->Value();
    // A slot whose player holds no clip fails at its first command below.
    if (MediaPlayer1->IsOpen() && MediaPlayer2->IsOpen()) {
        const QString refusal = Refusal(*MediaPlayer1, *MediaPlayer2, start, step, count, dist);
        if (!refusal.isEmpty()) {
            ShowMessage(refusal);
            return;
        }
        const AdvisedRun values{MediaPlayer1->FileName(), MediaPlayer2->FileName(), start, step, count, dist};
        if (values != advisedRun) {
            if (const auto better = BetterOffset(*MediaPlayer1->Source(), *MediaPlayer2->Source(), start, step, count, dist)) {
                advisedRun = values;
                const bool fits = Refusal(*MediaPlayer1, *MediaPlayer2, start, step, count, *better).isEmpty();
                ShowMessage(QStringLiteral("Clip 2 matches clip 1 best at Разница %1, not %2. ").arg(*better).arg(dist)
                            + (fits ? QStringLiteral("Set Разница and compare again.")
                                    : QStringLiteral("Set Разница, and the sampling so that every sampled frame has its partner in clip 2, "
                                                     "and compare again.")));
                return;
            }
        }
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

    for (int i = 0; i < count; ++i) {
        const std::int64_t f = start + step * i;
        MediaPlayer1->setPosition(f);
        MediaPlayer1->Stop();
        MediaPlayer2->setPosition(f + dist);
        MediaPlayer2->Stop();
        Capture(*MediaPlayer1, *Img1);
        Capture(*MediaPlayer2, *Img2);
        const QSize size1 = Img1->picture().size(), size2 = Img2->picture().size();
        if (size1 != size2)
            throw Exception(QStringLiteral("Frame %1 of clip 2 is %2 and frame %3 of clip 1 %4: the frame size changes within a clip, "
                                           "and only frames of one size can be compared")
                                .arg(f + dist)
                                .arg(SizeText(size2))
                                .arg(f)
                                .arg(SizeText(size1))
                                .toStdString());
        const FrameResult result = CompareFrame(ViewOf(Img1->picture()), ViewOf(Img2->picture()));
        ShowFrameResult(*this, result);
        AddToTotals(runTotals, result);
    }

    AverageTotals(runTotals, count);
    ShowTotals(*this, runTotals);
    Edit1->setText(ResultText(runTotals.sumGeneral));
}

} // namespace kalvimo
