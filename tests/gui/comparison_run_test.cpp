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

QString CopyOf(const QString& clip, const char* suffix)
{
    return QString::fromStdString(CopyClip(clip.toStdString(), suffix));
}

struct Labels {
    QString generalized, extremgeneralized, brightDiff, brightExtrem, rgbDiffer, rgbExtrem, coinc, extremcoinc;
    bool operator==(const Labels&) const = default;
};

void PrintTo(const Labels& l, std::ostream* os)
{
    for (const QString* s : {&l.generalized, &l.extremgeneralized, &l.brightDiff, &l.brightExtrem, &l.rgbDiffer, &l.rgbExtrem, &l.coinc,
                             &l.extremcoinc})
        *os << s->toStdString() << " ";
}

class ComparisonRun : public WindowTest {
protected:
    void Open(const QString& clip1, const QString& clip2)
    {
        choices = {clip1, clip2};
        form->BitBtn1->click();
        form->BitBtn2->click();
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }

    void SetSampling(int start, int step, int count, int dist)
    {
        form->StartPos->SetValue(start);
        form->Step->SetValue(step);
        form->Count->SetValue(count);
        form->Dist->SetValue(dist);
    }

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
    Open(OnePixelClip("pixel-blue.avi", 0x0000ff), OnePixelClip("pixel-red.avi", 0x640000));
    const struct {
        int count;
        Labels totals;
    } cases[] = {
        {1, {"0.0015", "0.0015", "0", "0", "0.0061", "0.0061", "99.9989%", "99.999%"}},
        {20, {"0.0015", "0.0015", "0", "0", "0.006", "0.0061", "99.999%", "99.999%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SetSampling(0, 1, c.count, 0);
        form->BitBtn3->click();
        EXPECT_EQ(Shown(), c.totals);
        EXPECT_EQ(form->Edit1->text(), c.totals.generalized);
        EXPECT_EQ(GeneralizedColour(), QColor(255, 0, 0));
        EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ComparisonRun, IdenticalClipsGiveAHundredPercentAndZeros)
{
    const QString clip = NumberedClip(100);
    Open(clip, CopyOf(clip, "-copy"));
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
    const QString clip = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 352, 288, 1000));
    Open(clip, CopyOf(clip, "-second"));
    form->BitBtn3->click();

    auto a = media::FrameSource::Open(clip.toStdString());
    auto b = media::FrameSource::Open(clip.toStdString());
    RunTotals expected;
    for (int i = 0; i < 20; ++i) {
        const media::Picture p = a->Frame(10 + 50 * i), q = b->Frame(9 + 50 * i);
        AddToTotals(expected, CompareFrame({p.bits, p.stride, p.width, p.height}, {q.bits, q.stride, q.width, q.height}));
    }
    AverageTotals(expected, 20);
    const auto text = [](double v) { return QString::fromStdString(FormatNumber(v, ".")); };
    EXPECT_EQ(Shown(), (Labels{text(expected.sumGeneral), text(expected.maxGeneral), text(expected.sumBright), text(expected.maxBright),
                               text(expected.sumRgb), text(expected.maxRgb), text(expected.sumCoinc) + "%", text(expected.maxCoinc) + "%"}));
    EXPECT_NE(Shown().generalized, "0");
    EXPECT_EQ(form->MediaPlayer1->Position(), 960);
    EXPECT_EQ(form->MediaPlayer2->Position(), 959);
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
        SetUp();
        if (c.open1) {
            choices = {clip};
            form->BitBtn1->click();
        }
        if (c.open2) {
            choices = {clip};
            form->BitBtn2->click();
        }
        form->generalized->setText("7");
        form->BitBtn3->click();
        EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, c.message}}));
        EXPECT_EQ(form->generalized->text(), "7");
        EXPECT_EQ(form->coinc->text(), "0");
        EXPECT_EQ(form->MediaPlayer1->Position(), c.open1 ? 1 : 0);
        EXPECT_EQ(form->MediaPlayer2->Position(), c.open2 ? 1 : 0);
        EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
        TearDown();
    }
}

TEST_F(ComparisonRun, ACommaLocaleWritesCommasAndTheClipboardGetsTheShownText)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    form->BitBtn6->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0");

    Open(OnePixelClip("pixel-blue.avi", 0x0000ff), OnePixelClip("pixel-red.avi", 0x640000));
    SetSampling(0, 1, 1, 0);
    form->BitBtn3->click();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(Shown(), (Labels{"0,0015", "0,0015", "0", "0", "0,0061", "0,0061", "99,9989%", "99,999%"}));
    form->BitBtn6->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form->generalized->text());
}

TEST_F(ComparisonRun, AnErrorMidRunShowsItAndGivesThePlayersBack)
{
    const QString clip = NumberedClip(100);
    const QString doomed = CopyOf(clip, "-doomed");
    Open(clip, doomed);
    SetSampling(0, 1, 3, 0);
    form->BitBtn3->click();
    const QString completed = form->Edit1->text();

    // The second clip's file goes away under the player.
    fs::resize_file(doomed.toStdString(), 0);
    SetSampling(50, 1, 20, 0);
    form->BitBtn3->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(form->MediaPlayer1->isEnabled());
    EXPECT_TRUE(form->MediaPlayer2->isEnabled());
    EXPECT_EQ(form->Edit1->text(), completed);
    EXPECT_EQ(form->extremcoinc->text(), "0%");
}

TEST_F(ComparisonRun, PlayersAreDisabledWhileTheRunGoesOn)
{
    const QString clip = NumberedClip(100);
    Open(clip, CopyOf(clip, "-watch"));
    SetSampling(0, 1, 2, 0);
    std::vector<bool> enabledDuringRun;
    // The results group repaints after every frame; look at the players then.
    struct Watcher : QObject {
        TForm1* form;
        std::vector<bool>* seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                seen->push_back(form->MediaPlayer1->isEnabled() || form->MediaPlayer2->isEnabled());
            return false;
        }
    } watcher;
    watcher.form = form.get();
    watcher.seen = &enabledDuringRun;
    form->GroupBox1->installEventFilter(&watcher);
    form->BitBtn3->click();
    form->GroupBox1->removeEventFilter(&watcher);
    ASSERT_GE(enabledDuringRun.size(), 3u);
    for (std::size_t i = 1; i < enabledDuringRun.size(); ++i)
        EXPECT_FALSE(enabledDuringRun[i]) << "paint " << i;
    EXPECT_TRUE(form->MediaPlayer1->isEnabled() && form->MediaPlayer2->isEnabled());
}

} // namespace
} // namespace kalvimo::test
