/*
 * Checks how the two clip slots change as files are opened, refused, cancelled or fail to open.
 * Each test queues its answers to the file dialog in choices, clicks an open button, and compares
 * the slot's state, the player, the window title and the collected messages. The common rule is
 * that an open which does not succeed leaves the slot as it was, whether that was empty or holding
 * a clip.
 */
#include "clip_fixture.h"

#include "media_player.h"

#include <QProgressDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace kalvimo::test {
namespace {

using ClipOpening = WindowTest;

// An empty slot keeps its brackets while the other is filled, as in "Kalvimo 1.2 [] [b]". With
// both empty the title has no brackets at all, so those tests compare the bare text.
QString Caption(const QString& clip1, const QString& clip2)
{
    return "Kalvimo 1.2 [" + clip1 + "] [" + clip2 + "]";
}

// Rewrites the same file and returns the same path on each call, so a test may call it once for
// the choice and again for the expected message.
QString NotAVideoFile()
{
    const auto path = std::filesystem::path(ClipFolder()) / "not-a-video.avi";
    std::ofstream(path) << "plain text\n";
    return QString::fromStdString(path.string());
}

TEST_F(ClipOpening, CancelChangesNothingAndTheFirstConfirmedDialogRearranges)
{
    // No choice is queued, so the dialog counts as cancelled and the start picture and pending
    // layout must survive.
    form->BitBtn1->click();
    EXPECT_TRUE(layoutPending);
    EXPECT_TRUE(form->Image1->isVisible());
    EXPECT_FALSE(form->Panel1->isVisible());

    // Refused as a duplicate of the (empty) other slot? No: an empty name never
    // matches a chosen path; a failing file still rearranges.
    choices = {NotAVideoFile()};
    form->BitBtn2->click();
    EXPECT_FALSE(layoutPending);
    EXPECT_FALSE(form->Image1->isVisible());
    // The panels stand side by side with an 8 pixel gap: 4 + 352 + 8 = 364.
    EXPECT_EQ(form->Panel1->geometry(), QRect(4, 4, 352, 288));
    EXPECT_EQ(form->Panel2->geometry(), QRect(364, 4, 352, 288));
    EXPECT_TRUE(form->Panel1->isVisible() && form->Panel2->isVisible());
    EXPECT_EQ(form->Img1->geometry(), QRect(4, 4, 352, 288));
    EXPECT_EQ(form->Img2->geometry(), QRect(4, 4, 352, 288));
    EXPECT_FALSE(form->Img1->isVisible() || form->Img2->isVisible());
}

TEST_F(ClipOpening, ClipTwoFirstShowsItOneFramePastTheStart)
{
    const QString clip = NumberedClip();
    choices = {clip};
    form->BitBtn2->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(slot2.loaded);
    EXPECT_FALSE(slot1.loaded);
    EXPECT_EQ(form->windowTitle(), Caption("", clip));
    EXPECT_EQ(form->MediaPlayer2->Position(), 1);
    EXPECT_EQ(ShownFrameNumber(form->Panel2), 1);
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());
}

TEST_F(ClipOpening, TheOtherSlotsFileIsRefusedAndTheSameSlotReopens)
{
    const QString a = NumberedClip(100), b = NumberedClip(60);
    // One entry is used per click, in order, and the refused second one is used up too, so the
    // third click gets b.
    choices = {a, a, b, a};
    form->BitBtn1->click();
    form->BitBtn2->click(); // a again, for clip 2
    EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Plain, "This Clip Open in Other Window"}}));
    EXPECT_FALSE(slot2.loaded);
    EXPECT_FALSE(form->MediaPlayer2->IsOpen());
    EXPECT_EQ(form->windowTitle(), Caption(a, ""));

    form->BitBtn2->click(); // b
    EXPECT_EQ(form->windowTitle(), Caption(a, b));
    form->MediaPlayer1->setPosition(40);
    form->BitBtn1->click(); // a again, for clip 1: accepted, reopened at frame 1
    EXPECT_EQ(form->MediaPlayer1->Position(), 1);
    EXPECT_EQ(ShownFrameNumber(form->Panel1), 1);
    EXPECT_EQ(form->windowTitle(), Caption(a, b));
    EXPECT_EQ(form->MediaPlayer2->Length(), 60);
}

TEST_F(ClipOpening, AFailedOpenKeepsTheClipTheSlotHeld)
{
    const QString good = NumberedClip();
    const std::string damaged = (std::filesystem::path(ClipFolder()) / "cut-header.avi").string();
    // 120 letters R lack the RIFF signature an AVI file starts with. The temporary stream is
    // destroyed at the end of the statement, so the bytes are on disk before the open.
    std::ofstream(damaged, std::ios::binary) << std::string(120, 'R');
    const struct {
        QString file;
        QString says;
    } cases[] = {
        // The file named by its whole path, as the user chose it.
        {NotAVideoFile(), "Cannot open '" + NotAVideoFile() + "'"},
        {QString::fromStdString(damaged), "Cannot open '" + QString::fromStdString(damaged) + "'"},
        {QString::fromStdString(ClipFolder()), "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says.toStdString());
        // Each case expects exactly one message and a first open into an empty slot, so the
        // fixture is set up and torn down again around it.
        SetUp();
        choices = {good, c.file};
        form->BitBtn1->click();
        // Frame 33 is not where an open lands, which is frame 1, so a clip that was closed and
        // reopened after the failure would be noticed.
        form->MediaPlayer1->setPosition(33);
        form->BitBtn1->click();

        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MessageKind::Error);
        EXPECT_TRUE(messages[0].text.contains(c.says)) << messages[0].text.toStdString();
        EXPECT_EQ(slot1.fileName, good);
        EXPECT_TRUE(slot1.loaded);
        EXPECT_EQ(form->MediaPlayer1->FileName(), good);
        EXPECT_EQ(form->MediaPlayer1->Length(), 100);
        EXPECT_EQ(form->MediaPlayer1->Position(), 33);
        EXPECT_EQ(ShownFrameNumber(form->Panel1), 33);
        EXPECT_EQ(form->windowTitle(), Caption(good, ""));
        TearDown();
    }
}

TEST_F(ClipOpening, AFailedFirstOpenLeavesTheSlotEmpty)
{
    choices = {NotAVideoFile()};
    form->BitBtn1->click();
    EXPECT_FALSE(slot1.loaded);
    EXPECT_TRUE(slot1.fileName.isEmpty());
    EXPECT_EQ(form->windowTitle(), "Kalvimo 1.2");
}

TEST_F(ClipOpening, ALongOpenShowsItsProgressAndCanBeCancelled)
{
    // Lossless 352 x 288 frames decode slowly enough to take over half a second.
    const QString slow = QString::fromStdString(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 352, 288, 400));
    bool sawProgress = false;
    QTimer poll;
    poll.setInterval(50);
    // The click below does not return until the open ends, so the cancel has to come from a timer
    // that fires while the progress dialog runs events. Until that dialog is up the cast gives
    // null and the poll just tries again 50 ms later.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
            sawProgress = true;
            dialog->cancel();
        }
    });
    poll.start();
    choices = {slow};
    form->BitBtn1->click();
    poll.stop();
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(messages.empty()) << "a cancelled open is not an error";
    // Cancelling a first open must end in the same empty state as a failed one, but without a
    // message.
    EXPECT_FALSE(slot1.loaded);
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());
    EXPECT_EQ(form->windowTitle(), "Kalvimo 1.2");
}

} // namespace
} // namespace kalvimo::test
