/*
 * Drives the player bar of a live main window through its methods, buttons and keys, and compares
 * the position it reports with the frame number read from the picture on the panel. The fixture
 * builds a new window for each test, and OpenPlayer loads a clip whose frame n shows the number n,
 * so position and picture can be checked against the same value. Positions run from 0 to the
 * length less one.
 */
#include "clip_fixture.h"

#include "media_player.h"

#include <QAbstractButton>

namespace kalvimo::test {
namespace {

class MediaPlayer : public WindowTest {
protected:
    void SetUp() override
    {
        // Must come first: it creates the form whose panels and images the next line passes on.
        WindowTest::SetUp();
        ArrangeClipPanels(ClipPanels{form->Image1, form->Panel1, form->Panel2, form->Img1, form->Img2});
    }

    // Opens the clip on the player directly, without the open button or the file chooser. The form
    // owns the returned player, so the reference is good only until TearDown.
    TMediaPlayer& OpenPlayer(int frames = 100)
    {
        TMediaPlayer& player = *form->MediaPlayer1;
        player.setFileName(NumberedClip(frames));
        player.Open();
        return player;
    }
};

TEST_F(MediaPlayer, WithoutAClipOnlyPositionReads)
{
    TMediaPlayer& player = *form->MediaPlayer2;
    EXPECT_EQ(player.Position(), 0);
    for (const auto& command : std::initializer_list<std::function<void()>>{
             [&] { player.setPosition(3); }, [&] { player.Stop(); }, [&] { (void)player.Length(); }}) {
        // Each command has its own try, so one that fails to throw is reported and the rest still
        // run.
        try {
            command();
            ADD_FAILURE() << "no error";
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), "No MCI device open");
        }
    }
    EXPECT_FALSE(player.button(TMediaPlayer::Button::Play)->isEnabled());
}

TEST_F(MediaPlayer, SeeksShowTheFrameAtOnceAndRefuseOutsideTheClip)
{
    TMediaPlayer& player = OpenPlayer();
    EXPECT_EQ(player.Position(), 0);
    EXPECT_EQ(player.Length(), 100);
    // Mixes jumps both ways with the two ends, and finishes on 42, the position the refused seeks
    // below must leave in place.
    for (int n : {57, 3, 99, 0, 42}) {
        player.setPosition(n);
        EXPECT_EQ(player.Position(), n);
        EXPECT_EQ(ShownFrameNumber(form->Panel1), n);
    }
    // 100 is the first number outside, since a clip of 100 frames ends at 99. A refusal is silent:
    // no exception, same position, same picture.
    for (int outside : {-1, 100, 5000}) {
        player.setPosition(outside);
        EXPECT_EQ(player.Position(), 42);
        EXPECT_EQ(ShownFrameNumber(form->Panel1), 42);
    }
}

TEST_F(MediaPlayer, StepAndBackMoveATenthAndStepAtTheEndStartsOver)
{
    TMediaPlayer& player = OpenPlayer(100);
    player.button(TMediaPlayer::Button::Step)->click();
    EXPECT_EQ(player.Position(), 10);
    player.button(TMediaPlayer::Button::Back)->click();
    // The first Back goes from 10 to 0; the second must stay at 0, not go to -10.
    player.button(TMediaPlayer::Button::Back)->click();
    EXPECT_EQ(player.Position(), 0);
    player.setPosition(99);
    player.button(TMediaPlayer::Button::Step)->click();
    EXPECT_EQ(player.Position(), 0);
    // The hidden next and previous buttons go to the clip's ends.
    player.button(TMediaPlayer::Button::Next)->click();
    EXPECT_EQ(player.Position(), 99);
    player.button(TMediaPlayer::Button::Prev)->click();
    EXPECT_EQ(player.Position(), 0);
}

TEST_F(MediaPlayer, PlayRunsToTheEndAndStartsOverFromThere)
{
    TMediaPlayer& player = OpenPlayer(12);
    player.setPosition(11);
    player.button(TMediaPlayer::Button::Play)->click();
    // Playing from the last frame, 11, begins again at 0; 1 is allowed because a frame may already
    // have passed.
    EXPECT_LE(player.Position(), 1);
    EXPECT_TRUE(player.button(TMediaPlayer::Button::Stop)->isEnabled());
    // Waits for both conditions, as the position may reach 11 before the bar leaves its playing
    // state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.Position() == 11 && !player.button(TMediaPlayer::Button::Stop)->isEnabled(); }, 5000));
    EXPECT_EQ(ShownFrameNumber(form->Panel1), 11);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MediaPlayer, ADisabledBarTakesNoInput)
{
    TMediaPlayer& player = OpenPlayer(100);
    player.setEnabled(false);
    QTest::mouseClick(player.button(TMediaPlayer::Button::Step), Qt::LeftButton);
    EXPECT_EQ(player.Position(), 0);
    player.setEnabled(true);
    // The same click now moves by ten, which shows that the bar's disabled state was what held the
    // first one back.
    QTest::mouseClick(player.button(TMediaPlayer::Button::Step), Qt::LeftButton);
    EXPECT_EQ(player.Position(), 10);
}

TEST_F(MediaPlayer, WithTheFocusArrowsStepSpacePlaysAndPausesAndTheFocusShows)
{
    TMediaPlayer& player = OpenPlayer(100);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Puts the focus elsewhere first, so that the picture grabbed next shows the bar without it.
    form->BitBtn1->setFocus();
    QApplication::processEvents();
    const QImage unfocused = player.grab().toImage();
    player.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(player.hasFocus());
    QApplication::processEvents();
    EXPECT_NE(player.grab().toImage(), unfocused) << "the focus does not show";

    QTest::keyClick(&player, Qt::Key_Right);
    QTest::keyClick(&player, Qt::Key_Right);
    EXPECT_EQ(player.Position(), 20);
    QTest::keyClick(&player, Qt::Key_Left);
    EXPECT_EQ(player.Position(), 10);
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_FALSE(player.button(TMediaPlayer::Button::Play)->isEnabled()) << "not playing";
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_TRUE(player.button(TMediaPlayer::Button::Play)->isEnabled()) << "not paused";
    // Stop remains enabled after a pause, unlike at the end of a clip, where it becomes disabled.
    EXPECT_TRUE(player.button(TMediaPlayer::Button::Stop)->isEnabled());
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace kalvimo::test
