/*
 * Compares sampled frame pairs of two clips and shows each result, then the averages.
 * RunComparison first passes a chain of checks, each able to end the run with a message: both
 * slots loaded, every pair present and of one size, and no clearly better offset. Only then does
 * it clear the totals, disable the players and enter the loop that seeks, captures, measures and
 * adds up each pair. Two globals outlive the call: runTotals with the figures, and advisedRun,
 * which lets a request already advised against go through when repeated.
 */
#include "comparison_run.h"

#include "clip_slots.h"
#include "controls.h"
#include "media_player.h"
#include "message_box.h"
#include "offset_check.h"
#include "spin_edit.h"

#include <QLineEdit>

#include <cstdint>
#include <optional>

namespace kalvimo {

// Cleared only once the checks have passed, so a refused run leaves the previous figures. After an
// exception it holds the pairs added so far.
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
    // Tests each pair in the order of the run, so the message names the first missing frame. With
    // start 10 and dist -12, the first pair already asks for frame -2 of clip 2.
    for (int i = 0; i < count; ++i) {
        // In 64 bits, so that large values of start and step do not overflow an int before the
        // range test.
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
    // The view points at the picture's own pixels, so the picture must stay alive and unchanged
    // while the view is in use. constBits, unlike bits, does not make a shared QImage copy its
    // data.
    return FrameView{picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height()};
}

// Gives both players their input back however the run ends.
class ReenablePlayers {
public:
    ReenablePlayers(TMediaPlayer& player1, TMediaPlayer& player2) : m_player1(player1), m_player2(player2) {}
    // Enables both players unconditionally; it does not restore an earlier state.
    ~ReenablePlayers()
    {
        m_player1.setEnabled(true);
        m_player2.setEnabled(true);
    }

private:
    TMediaPlayer& m_player1;
    TMediaPlayer& m_player2;
};

} // namespace

void RunComparison(const ComparisonControls& c)
{
    TMediaPlayer* const player1 = c.player1;
    TMediaPlayer* const player2 = c.player2;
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
    const std::int64_t start = c.startPos->Value();
    // The arithmetic on these values is 64-bit, while count stays an int as the loop bound.
    const std::int64_t step = c.step->Value();
    const int count = c.count->Value();
    const std::int64_t dist = c.dist->Value();
    // A slot whose player holds no clip fails at its first command below.
    if (player1->IsOpen() && player2->IsOpen()) {
        const QString refusal = Refusal(*player1, *player2, start, step, count, dist);
        if (!refusal.isEmpty()) {
            ShowMessage(refusal);
            return;
        }
        const AdvisedRun values{player1->FileName(), player2->FileName(), start, step, count, dist};
        // An empty advisedRun differs from any values, so the first request is always checked.
        // Changing a file or any of the four numbers brings the check back.
        if (values != advisedRun) {
            if (const auto better = BetterOffset(*player1->Source(), *player2->Source(), start, step, count, dist)) {
                // Stored before returning, so that an identical request skips the check next time.
                advisedRun = values;
                // The better offset may push some pairs out of clip 2: with start 0 and an offset
                // of -3, the first partner would be frame -3. The message then asks for new
                // sampling too.
                const bool fits = Refusal(*player1, *player2, start, step, count, *better).isEmpty();
                ShowMessage(QStringLiteral("Clip 2 matches clip 1 best at Разница %1, not %2. ").arg(*better).arg(dist)
                            + (fits ? QStringLiteral("Set Разница and compare again.")
                                    : QStringLiteral("Set Разница, and the sampling so that every sampled frame has its partner in clip 2, "
                                                     "and compare again.")));
                return;
            }
        }
    }

    runTotals = RunTotals{};
    ShowTotals(c.results, runTotals);

    // Created before the first player is disabled, so that an exception from any later step still
    // enables both.
    const ReenablePlayers reenable(*player1, *player2);
    player1->Stop();
    player1->setEnabled(false);
    player2->Stop();
    player2->setEnabled(false);

    // A player at frame 0 has no earlier frame to step back to.
    if (player2->Position() != 0)
        player2->setPosition(player2->Position() - 1);
    if (player1->Position() != 0)
        player1->setPosition(player1->Position() - 1);

    for (int i = 0; i < count; ++i) {
        const std::int64_t f = start + step * i;
        // Both players must be on their frames before either is captured. With start 100, step 10
        // and dist 2, the pair for i = 3 is frame 130 of clip 1 and frame 132 of clip 2.
        player1->setPosition(f);
        player1->Stop();
        player2->setPosition(f + dist);
        player2->Stop();
        Capture(*player1, *c.img1);
        Capture(*player2, *c.img2);
        // Refusal compared one size per clip before the run, whereas this looks at the pictures
        // actually captured, ahead of CompareFrame.
        const QSize size1 = c.img1->picture().size(), size2 = c.img2->picture().size();
        if (size1 != size2)
            throw Exception(QStringLiteral("Frame %1 of clip 2 is %2 and frame %3 of clip 1 %4: the frame size changes within a clip, "
                                           "and only frames of one size can be compared")
                                .arg(f + dist)
                                .arg(SizeText(size2))
                                .arg(f)
                                .arg(SizeText(size1))
                                .toStdString());
        const FrameResult result = CompareFrame(ViewOf(c.img1->picture()), ViewOf(c.img2->picture()));
        ShowFrameResult(c.results, result);
        AddToTotals(runTotals, result);
    }

    // Has to follow the last pair and come before the totals are shown, because sumGeneral is read
    // below as an average.
    AverageTotals(runTotals, count);
    ShowTotals(c.results, runTotals);
    // Reached only when every pair was measured; a refused or failed run leaves the earlier text
    // in place.
    c.edit1->setText(ResultText(runTotals.sumGeneral));
}

} // namespace kalvimo
