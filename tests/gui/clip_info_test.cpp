/*
 * Drives the main window through its buttons and panels to check what a click on a clip's panel
 * reports and where the synchronise button puts clip 2. The tests queue file paths in choices,
 * click the open buttons, then compare the collected messages, the players' positions and the
 * frame numbers read back from the panels. Positions count from 0, so a newly opened clip,
 * standing at its second frame, reports 1.
 */
#include "clip_fixture.h"

#include "media_player.h"
#include "spin_edit.h"

#include <fstream>

namespace kalvimo::test {
namespace {

class ClipInformation : public WindowTest {
protected:
    // A failed ASSERT here leaves just this helper, and the calling test runs on. The default
    // lengths differ so that swapped clips would show in the reported lengths.
    void OpenBoth(int frames1 = 100, int frames2 = 60)
    {
        clip1 = NumberedClip(frames1);
        clip2 = NumberedClip(frames2);
        choices = {clip1, clip2};
        form->BitBtn1->click();
        form->BitBtn2->click();
        ASSERT_TRUE(messages.empty());
    }

    QString clip1, clip2;
};

TEST_F(ClipInformation, PanelClickShowsFilePositionAndLength)
{
    OpenBoth();
    QTest::mouseClick(form->Panel1, Qt::LeftButton, {}, QPoint(100, 100));
    // Clip 1 stays at frame 1, where opening put it, so the two messages cover an untouched and a
    // moved clip.
    form->MediaPlayer2->setPosition(42);
    QTest::mouseClick(form->Panel2, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, clip1 + "\nPosition:1\nLength:100"},
                                                   {MessageKind::Plain, clip2 + "\nPosition:42\nLength:60"}}));
}

// Two transport streams joined byte by byte start their timestamps again
// where the second begins: the position shown is the frame's place in the
// clip, the one a comparison uses, not one told by its timestamp.
TEST_F(ClipInformation, ThePositionIsTheFramesPlaceInTwoJoinedStreams)
{
    const ClipFormat& ts = ClipFormatNamed("mpeg2-ts");
    const std::string first = MakeNumberedClip(ts, 352, 288, 50), second = MakeNumberedClip(ts, 352, 288, 100);
    const QString joined = QString::fromStdString(ClipFolder() + "/joined-50-100.ts");
    {
        // The block closes the joined file, which flushes it, before ffprobe and the player read
        // it.
        std::ofstream out(joined.toStdString(), std::ios::binary);
        out << std::ifstream(first, std::ios::binary).rdbuf() << std::ifstream(second, std::ios::binary).rdbuf();
    }
    ASSERT_EQ(FfprobeFrameCount(joined.toStdString()), 150);
    choices = {joined, NumberedClip()};
    form->BitBtn1->click();
    form->BitBtn2->click();
    ASSERT_TRUE(messages.empty());
    // The order jumps back and forth over the join at 50: frame 149 shows 99, and frame 50, the
    // second stream's first, shows 0.
    for (int n : {60, 11, 149, 50}) {
        form->MediaPlayer1->setPosition(n);
        // The second stream's frame n - 50, which shows that number.
        EXPECT_EQ(ShownFrameNumber(form->Panel1), n < 50 ? n : n - 50) << "frame " << n;
        messages.clear();
        QTest::mouseClick(form->Panel1, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, joined + QStringLiteral("\nPosition:%1\nLength:150").arg(n)}}));
    }
}

TEST_F(ClipInformation, AnEmptySlotsPanelSaysNothing)
{
    choices = {NumberedClip()};
    form->BitBtn2->click();
    QTest::mouseClick(form->Panel1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ClipInformation, SynchronisePutsClipTwoAtClipOnePlusDist)
{
    OpenBoth(100, 60);
    form->MediaPlayer1->setPosition(40);
    // The rows run in order on one window, and the last two depend on it: 45 is where the fifth
    // row, 40 + 5, left clip 2. Two presses at 0 still give 40, because the target is worked out
    // from clip 1's position, not clip 2's.
    const struct {
        int dist;
        int presses;
        int expected;
    } cases[] = {
        {-1, 1, 39}, {0, 1, 40}, {0, 2, 40}, {-40, 1, 0}, {5, 1, 45},
        {30, 1, 45},  // 70 lies past clip 2's end: refused, clip 2 stays
        {-41, 1, 45}, // so does -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dist);
        form->Dist->SetValue(c.dist);
        for (int i = 0; i < c.presses; ++i)
            form->BitBtn7->click();
        EXPECT_EQ(form->MediaPlayer2->Position(), c.expected);
        EXPECT_EQ(ShownFrameNumber(form->Panel2), c.expected);
        EXPECT_EQ(form->MediaPlayer1->Position(), 40);
    }
    // The two refused offsets must also pass without a message.
    EXPECT_TRUE(messages.empty());
}

TEST_F(ClipInformation, SynchroniseNeedsBothClips)
{
    choices = {NumberedClip()};
    form->BitBtn2->click();
    form->MediaPlayer2->setPosition(17);
    form->BitBtn7->click();
    EXPECT_EQ(form->MediaPlayer2->Position(), 17);
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace kalvimo::test
