/*
 * Presses BitBtn3 with generated clips open and checks what the run leaves behind: result labels,
 * Edit1, messages, and the position and enabled state of both players. A typical test opens two
 * clips, calls SetSampling with start, step, count and offset, clicks, and compares Shown() with
 * expected Labels. Pair i takes frame start + step * i of clip 1 and that number plus the offset
 * from clip 2. The click returns once the run is over, so checks can follow directly. Several
 * table tests call SetUp and TearDown themselves to give a case a fresh form.
 */
#include "clip_fixture.h"

#include "comparison_run.h"
#include "frame_source.h"
#include "media_player.h"
#include "number_format.h"
#include "results_panel.h"
#include "spin_edit.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>

#include <filesystem>

namespace kalvimo::test {
namespace {

namespace fs = std::filesystem;

QString OnePixelClip(const char* name, std::uint32_t colour)
{
    return QString::fromStdString(MakeOnePixelClip(name, colour));
}

// The copy has the same frames under another path, so clip 1 and clip 2 can be equal in content
// and still be two files.
QString CopyOf(const QString& clip, const char* suffix)
{
    return QString::fromStdString(CopyClip(clip.toStdString(), suffix));
}

// The texts of the result labels, compared as strings so that rounding, decimal mark and percent
// sign are checked too. The members share one type, so their order must match Shown() and the
// brace lists in the tests: a swap would compile and silently compare the wrong labels.
struct Labels {
    QString generalized, extremgeneralized, brightDiff, brightExtrem, rgbDiffer, rgbExtrem, coinc, extremcoinc;
    bool operator==(const Labels&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ on Labels fails, so it has
// to stay in the namespace of Labels. Without it the failure would print raw bytes.
void PrintTo(const Labels& l, std::ostream* os)
{
    for (const QString* s : {&l.generalized, &l.extremgeneralized, &l.brightDiff, &l.brightExtrem, &l.rgbDiffer, &l.rgbExtrem, &l.coinc,
                             &l.extremcoinc})
        *os << s->toStdString() << " ";
}

class ComparisonRun : public WindowTest {
protected:
    // Pairs run average, extreme for general, brightness, RGB and coincidence, in the member order
    // of Labels.
    Labels Shown() const
    {
        const TForm1& f = *form;
        return {f.generalized->text(), f.extremgeneralized->text(), f.Bright_diff->text(), f.Bright_extrem->text(),
                f.RGBdiffer->text(),   f.RGBextrem->text(),         f.coinc->text(),       f.extremcoinc->text()};
    }

    QColor GeneralizedColour() const { return form->generalized->palette().color(QPalette::WindowText); }
};

TEST_F(ComparisonRun, OnePixelBlueAgainstRed)
{
    // Both clips must reach frame 19, because the second case samples frames 0 to 19 and a run
    // past the end would be refused.
    OpenClips(OnePixelClip("pixel-blue.avi", 0x0000ff), OnePixelClip("pixel-red.avi", 0x640000));
    const struct {
        int count;
        // The averages may differ in the last digit between 1 and 20 pairs (0.0061 and 0.006),
        // while the extremes stay the same.
        Labels totals;
    } cases[] = {
        {1, {"0.0015", "0.0015", "0", "0", "0.0061", "0.0061", "99.9989%", "99.999%"}},
        {20, {"0.0015", "0.0015", "0", "0", "0.006", "0.0061", "99.999%", "99.999%"}},
    };
    // Both runs use the same form and the same open clips, so the second also shows that no sum or
    // maximum is carried over from the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SetSampling(0, 1, c.count, 0);
        form->BitBtn3->click();
        EXPECT_EQ(Shown(), c.totals);
        EXPECT_EQ(form->Edit1->text(), c.totals.generalized);
        // A finished run turns the label bright red; a fresh form shows it in 128, 0, 0.
        EXPECT_EQ(GeneralizedColour(), QColor(255, 0, 0));
        EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ComparisonRun, IdenticalClipsGiveAHundredPercentAndZeros)
{
    const QString clip = NumberedClip(100);
    OpenClips(clip, CopyOf(clip, "-copy"));
    // Samples frames 3, 10, ..., 80 of both clips, since 3 + 7 * 11 = 80 lies within the 100
    // frames.
    SetSampling(3, 7, 12, 0);
    form->BitBtn3->click();
    EXPECT_EQ(Shown(), (Labels{"0", "0", "0", "0", "0", "0", "100%", "100%"}));
    EXPECT_EQ(form->Edit1->text(), "0");
}

// The form's own values pair clip 1's frames 10, 60, ..., 960 with clip 2's
// 9, 59, ..., 959: the totals equal those of exactly those pairs, measured
// here straight from the decoded frames.
TEST_F(ComparisonRun, TheFormValuesSampleTheSpecifiedPairs)
{
    // SetSampling is not called here, so the form's initial start 10, step 50, count 20 and offset
    // -1 apply. The last pair is 10 + 50 * 19 = 960 and 959, which is why the clip needs 1000
    // frames.
    const QString clip = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 352, 288, 1000));
    OpenClips(clip, CopyOf(clip, "-second"));
    // The same clip twice matches best at Разница 0: the check says so, and
    // the second press runs as asked.
    form->BitBtn3->click();
    EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, "Clip 2 matches clip 1 best at Разница 0, not -1. Set Разница and compare again."}}));
    // Still the initial text: the press that gave the advice compared nothing.
    EXPECT_EQ(form->generalized->text(), "0");
    form->BitBtn3->click();
    EXPECT_EQ(messages.size(), 1u);

    // Two sources on the one file stand in for clip 1 and its copy, letting p and q be held side
    // by side.
    auto a = media::FrameSource::Open(clip.toStdString());
    auto b = media::FrameSource::Open(clip.toStdString());
    RunTotals expected;
    for (int i = 0; i < 20; ++i) {
        const FrameView p = a->Frame(10 + 50 * i), q = b->Frame(9 + 50 * i);
        AddToTotals(expected, CompareFrame({p.bits, p.stride, p.width, p.height}, {q.bits, q.stride, q.width, q.height}));
    }
    // From here the sum fields hold the averages that the form shows, while the max fields remain
    // the largest single values.
    AverageTotals(expected, 20);
    const auto text = [](double v) { return QString::fromStdString(FormatNumber(v, ".")); };
    EXPECT_EQ(Shown(), (Labels{text(expected.sumGeneral), text(expected.maxGeneral), text(expected.sumBright), text(expected.maxBright),
                               text(expected.sumRgb), text(expected.maxRgb), text(expected.sumCoinc) + "%", text(expected.maxCoinc) + "%"}));
    // Guards against an empty success: if the offset were ignored, equal frames would be paired
    // and zeros could match zeros.
    EXPECT_NE(Shown().generalized, "0");
    EXPECT_EQ(form->MediaPlayer1->Position(), 960);
    EXPECT_EQ(form->MediaPlayer2->Position(), 959);
    // The frame number is painted into the picture itself, so reading it back proves that the
    // image on show belongs to the reported position.
    EXPECT_EQ(ReadFrameNumber(form->Img1->picture().constBits(), form->Img1->picture().bytesPerLine()), 960);
    EXPECT_EQ(ReadFrameNumber(form->Img2->picture().constBits(), form->Img2->picture().bytesPerLine()), 959);
}

TEST_F(ComparisonRun, MissingClipsAreNamedAndNothingMoves)
{
    const QString clip = NumberedClip(100);
    const struct {
        const char* name;
        bool open1, open2;
        const char* message;
    } cases[] = {
        {"no clip", false, false, "Clips not loaded!"},
        {"only clip 2", false, true, "Clip 1 not open!"},
        {"only clip 1", true, false, "Clip 2 not Open!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already called SetUp before the body and calls TearDown once more after
        // it, so both must bear being repeated. The extra pair gives a case its own form and an
        // empty message list.
        SetUp();
        if (c.open1) {
            // The path that the file dialog behind the open button hands back.
            choices = {clip};
            form->BitBtn1->click();
        }
        if (c.open2) {
            choices = {clip};
            form->BitBtn2->click();
        }
        // A marker that no run would produce here; finding it afterwards shows that the refused
        // run did not even reset the labels.
        form->generalized->setText("7");
        form->BitBtn3->click();
        EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, c.message}}));
        EXPECT_EQ(form->generalized->text(), "7");
        EXPECT_EQ(form->coinc->text(), "0");
        // Opening a clip leaves its player at position 1; a player without a clip reports 0.
        EXPECT_EQ(form->MediaPlayer1->Position(), c.open1 ? 1 : 0);
        EXPECT_EQ(form->MediaPlayer2->Position(), c.open2 ? 1 : 0);
        EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
        TearDown();
    }
}

// A run that cannot compare every pair it samples is refused before anything
// moves: the labels, Edit1 and the players stay as they were.
TEST_F(ComparisonRun, RefusesPairsItCannotCompare)
{
    const QString clip = NumberedClip(100), shorter = NumberedClip(50);
    const QString small = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 100));
    // The message names the first pair that fails, not the last. With start 10 and step 50, frames
    // 10 and 60 exist and 110 does not, though the run would go on to 960. In the second case clip
    // 1 holds the whole range 10 to 90, so the fault lies with clip 2 at frame 50. In the third, 0
    // + -1 gives frame -1.
    const struct {
        const char* name;
        QString clip1, clip2;
        int start, step, count, dist;
        QString message;
    } cases[] = {
        {"past the end of clip 1", clip, CopyOf(clip, "-again"), 10, 50, 20, 0,
         "Frame 110 of clip 1 does not exist: the clip has 100 frames (0 to 99)."},
        {"past the end of clip 2", clip, shorter, 10, 10, 9, 0, "Frame 50 of clip 2 does not exist: the clip has 50 frames (0 to 49)."},
        {"before the start of clip 2", clip, shorter, 0, 10, 3, -1, "Frame -1 of clip 2 does not exist: frames are counted from 0."},
        {"two sizes", clip, small, 0, 1, 5, 0, "Clip 2 is 176 x 144 and clip 1 352 x 288: only frames of one size can be compared."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenClips(c.clip1, c.clip2);
        SetSampling(c.start, c.step, c.count, c.dist);
        form->generalized->setText("7");
        form->Edit1->setText("3");
        form->BitBtn3->click();
        EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, c.message}}));
        EXPECT_EQ(form->generalized->text(), "7");
        EXPECT_EQ(form->Edit1->text(), "3");
        // Position 1 is where opening left the players, so no seek took place.
        EXPECT_EQ(form->MediaPlayer1->Position(), 1);
        EXPECT_EQ(form->MediaPlayer2->Position(), 1);
        EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
        TearDown();
    }
}

// Clip 2 turns 96 x 64 partway (at frame 11: the joint loses the first
// part's last picture): the run stops there with an error naming the frame
// and both sizes, and never measures frames of two sizes.
TEST_F(ComparisonRun, AFrameSizeChangeMidRunEndsItWithAnError)
{
    const QString growing = QString::fromStdString(MakeSizeChangingClip(64, 48, 96, 64, 12));
    // Clip 1 keeps 64 x 48 throughout and has 24 frames, enough for the 20 pairs sampled below, so
    // the run gets past the checks made before it starts.
    const QString steady = QString::fromStdString(MakeClip("steady-64x48.ts", ClipFormatNamed("mpeg2-ts"), 64, 48, 24, [](int n, std::uint32_t* pixels) {
        PaintColourFrame(n, 64, 48, pixels);
    }));
    OpenClips(steady, growing);
    SetSampling(0, 1, 20, 0);
    form->BitBtn3->click();
    // Must stop the test on failure, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages[0].text, "Frame 11 of clip 2 is 96 x 64 and frame 11 of clip 1 64 x 48: the frame size changes within a clip, "
                                "and only frames of one size can be compared.");
    EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
}

// Encodings shifted by trimming or padding, poor ones among them, with
// Разница left at 0: the check names the right value and nothing runs; the
// same press again runs as asked, and following the advice gives a run
// without a message that measures clip 2 closer.
TEST_F(ComparisonRun, AnOffsetThatMatchesClearlyBetterIsNamedBeforeTheRun)
{
    constexpr int Frames = 120;
    // Coarse quantising makes these encodings differ visibly from the source, so the offset has to
    // be found by the best match and not by equality.
    const ClipFormat poorMpeg4{"mpeg4-q31", ".avi", {"-c:v", "mpeg4", "-q:v", "31"}, false};
    const ClipFormat poorH264{"h264-crf40", ".mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "40", "-pix_fmt", "yuv420p"}, false};
    const QString source = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, Frames));
    const struct {
        int shift;
        const ClipFormat& format;
    } cases[] = {{-30, poorMpeg4}, {-7, poorH264}, {-1, poorMpeg4}, {1, poorH264}, {3, poorMpeg4}, {30, poorH264}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        SetUp();
        OpenClips(source, QString::fromStdString(MakeShiftedClip(c.format, 176, 144, Frames, c.shift)));
        // Samples frames 40, 50, ..., 80. A shift of up to 30 either way then asks clip 2 for
        // frames between 10 and 110, inside the 120 frames of the source.
        SetSampling(40, 10, 5, 0);
        form->BitBtn3->click();
        EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, QStringLiteral("Clip 2 matches clip 1 best at Разница %1, not 0. "
                                                                                           "Set Разница and compare again.")
                                                                                .arg(c.shift)}}));
        EXPECT_EQ(form->generalized->text(), "0");
        EXPECT_EQ(form->Edit1->text(), "0");
        // Nothing was changed since the advice, so this press runs with offset 0 and adds no
        // message.
        form->BitBtn3->click();
        EXPECT_EQ(messages.size(), 1u);
        const double asked = form->generalized->text().toDouble();

        form->Dist->SetValue(c.shift);
        form->BitBtn3->click();
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_LT(form->generalized->text().toDouble(), asked);
        TearDown();
    }
}

// Nothing stands out for unrelated pictures or a still one: no message.
TEST_F(ComparisonRun, NoOffsetIsNamedWithoutAClearMatch)
{
    const QString numbered = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 60));
    const QString colours = QString::fromStdString(MakeClip("colours-176x144-60.avi", ClipFormatNamed("ffv1-avi"), 176, 144, 60,
                                                            [](int n, std::uint32_t* pixels) { PaintColourFrame(n, 176, 144, pixels); }));
    // The painter ignores the frame number and draws 7 each time, so different offsets have
    // nothing to tell them apart.
    const QString still = QString::fromStdString(MakeClip("still-176x144-60.avi", ClipFormatNamed("mpeg4-avi"), 176, 144, 60,
                                                          [](int, std::uint32_t* pixels) { PaintNumberedFrame(7, 176, 144, pixels); }));
    for (const auto& [clip1, clip2] : {std::pair{numbered, colours}, std::pair{still, CopyOf(still, "-again")}}) {
        SCOPED_TRACE(clip2.toStdString());
        SetUp();
        OpenClips(clip1, clip2);
        SetSampling(10, 10, 5, -1);
        form->BitBtn3->click();
        EXPECT_TRUE(messages.empty());
        // An empty message list alone could also mean that nothing happened; the red label shows
        // that the first press did run.
        EXPECT_EQ(form->generalized->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        TearDown();
    }
}

TEST_F(ComparisonRun, ACommaLocaleWritesCommasAndTheClipboardGetsTheShownText)
{
    // The default locale belongs to the whole process, so it is set back right after the run and
    // before the checks. Left in place, it would make later tests see commas where they expect
    // points.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    form->BitBtn6->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0");

    OpenClips(OnePixelClip("pixel-blue.avi", 0x0000ff), OnePixelClip("pixel-red.avi", 0x640000));
    SetSampling(0, 1, 1, 0);
    form->BitBtn3->click();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(Shown(), (Labels{"0,0015", "0,0015", "0", "0", "0,0061", "0,0061", "99,9989%", "99,999%"}));
    form->BitBtn6->click();
    // The locale is C again by now, so a comma on the clipboard shows that the button copies the
    // label's text and does not format the number anew.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form->generalized->text());
}

TEST_F(ComparisonRun, AnErrorMidRunShowsItAndGivesThePlayersBack)
{
    const QString clip = NumberedClip(100);
    const QString doomed = CopyOf(clip, "-doomed");
    OpenClips(clip, doomed);
    // A complete run first, so that Edit1 holds a finished result for the failing run to leave
    // alone.
    SetSampling(0, 1, 3, 0);
    form->BitBtn3->click();
    const QString completed = form->Edit1->text();

    // The second clip's file goes away under the player, and the run meets
    // it at its first seek (the offset check, which would meet it first, is
    // told that these values were advised on already).
    fs::resize_file(doomed.toStdString(), 0);
    SetSampling(50, 1, 20, 0);
    // The fields are both paths, then start, step, count and offset. They must equal the sampling
    // set just above, or the offset check would run and meet the empty file first.
    advisedRun = AdvisedRun{clip, doomed, 50, 1, 20, 0};
    form->BitBtn3->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(form->MediaPlayer1->isEnabled());
    EXPECT_TRUE(form->MediaPlayer2->isEnabled());
    EXPECT_EQ(form->Edit1->text(), completed);
    // The first run compared equal clips and left 100% here, so 0% shows that the failing run had
    // already reset the labels before its first pair.
    EXPECT_EQ(form->extremcoinc->text(), "0%");
}

TEST_F(ComparisonRun, PlayersAreDisabledWhileTheRunGoesOn)
{
    const QString clip = NumberedClip(100);
    OpenClips(clip, CopyOf(clip, "-watch"));
    SetSampling(0, 1, 2, 0);
    std::vector<bool> enabledDuringRun;
    // The results group repaints after every frame; look at the players then.
    struct Watcher : QObject {
        TForm1* form;
        std::vector<bool>* seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Records true if either player is enabled, so one false entry vouches for both.
            if (e->type() == QEvent::Paint)
                seen->push_back(form->MediaPlayer1->isEnabled() || form->MediaPlayer2->isEnabled());
            // Lets the event through; returning true would swallow the paint.
            return false;
        }
    } watcher;
    watcher.form = form.get();
    watcher.seen = &enabledDuringRun;
    form->GroupBox1->installEventFilter(&watcher);
    form->BitBtn3->click();
    form->GroupBox1->removeEventFilter(&watcher);
    // Entry 0 is left out of the check below, so at least three paints are needed for two to be
    // examined.
    ASSERT_GE(enabledDuringRun.size(), 3u);
    for (std::size_t i = 1; i < enabledDuringRun.size(); ++i)
        EXPECT_FALSE(enabledDuringRun[i]) << "paint " << i;
    EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
}

} // namespace
} // namespace kalvimo::test
