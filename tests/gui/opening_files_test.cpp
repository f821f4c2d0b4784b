// Files reach the clip slots by four ways besides the open buttons' chooser:
// the program's arguments, a drop on a slot's panel or button, and the real
// file dialog, where a typed full path and Enter must open that file.
#include "clip_fixture.h"

#include "media_player.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>

namespace kalvimo::test {
namespace {

using OpeningFiles = WindowTest;

// Delivers a drag of urls onto target as the window system would: the
// enter, then the drop where the enter was accepted. True when accepted.
bool DropOn(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(OpeningFiles, TheArgumentsOpenClipOneAndClipTwo)
{
    const QString clip1 = NumberedClip(30);
    const QString clip2 = NumberedClip(40);
    form->OpenFiles({clip1, clip2});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->windowTitle(), "Kalvimo 1.2 [" + clip1 + "] [" + clip2 + "]");
    EXPECT_EQ(form->MediaPlayer1->Length(), 30);
    EXPECT_EQ(form->MediaPlayer2->Length(), 40);
    EXPECT_EQ(dialogsShown, 0);
}

TEST_F(OpeningFiles, ABadArgumentIsReportedAndTheOtherStillOpens)
{
    const QString clip = NumberedClip(30);
    form->OpenFiles({QString::fromStdString((std::filesystem::path(ClipFolder()) / "missing.avi").string()), clip});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().kind, MessageKind::Error);
    EXPECT_FALSE(slot1.loaded);
    EXPECT_TRUE(slot2.loaded);
}

TEST_F(OpeningFiles, ADroppedFileOpensIntoTheSlotItWasDroppedOn)
{
    const QString clip1 = NumberedClip(30);
    const QString clip2 = NumberedClip(40);
    EXPECT_TRUE(DropOn(form->BitBtn2, {QUrl::fromLocalFile(clip2)}));
    EXPECT_TRUE(slot2.loaded);
    EXPECT_FALSE(slot1.loaded);
    // Panels show once a clip opened; a drop on one opens into its slot.
    EXPECT_TRUE(DropOn(form->Panel1, {QUrl::fromLocalFile(clip1)}));
    EXPECT_EQ(form->MediaPlayer1->Length(), 30);
    EXPECT_EQ(form->windowTitle(), "Kalvimo 1.2 [" + clip1 + "] [" + clip2 + "]");
    EXPECT_TRUE(messages.empty());

    // Not a single local file: refused at the enter, nothing changes.
    EXPECT_FALSE(DropOn(form->BitBtn1, {QUrl::fromLocalFile(clip1), QUrl::fromLocalFile(clip2)}));
    EXPECT_FALSE(DropOn(form->BitBtn1, {QUrl("https://example.org/clip.mp4")}));
    EXPECT_FALSE(DropOn(form->BitBtn3, {QUrl::fromLocalFile(clip2)}));
    EXPECT_EQ(form->MediaPlayer1->Length(), 30);
    EXPECT_TRUE(messages.empty());
}

TEST(OpenDialog, TheVideoEntryListsTheContainersReadAndAllFilesStays)
{
    TForm1 form;
    const QStringList entries = form.OpenClipDialog1->qtFilter().split(";;");
    ASSERT_EQ(entries.size(), 2);
    for (const char* pattern : {"*.mpg", "*.avi", "*.mp4", "*.mkv", "*.mov", "*.webm", "*.ts", "*.m2ts", "*.y4m"})
        EXPECT_TRUE((entries[0].startsWith("Video (") && entries[0].contains(QString(" ") + pattern + " "))
                    || entries[0].contains(QString("(") + pattern + " ") || entries[0].contains(QString(" ") + pattern + ")"))
            << pattern;
    EXPECT_EQ(entries[1], "All Files (*)");
}

// The window is Russian, and so are Qt's own texts in the open dialog (the
// set-up installs Qt's Russian catalogue); the program's filter stays as it is.
TEST(OpenDialog, QtsOwnTextsAreRussian)
{
    TFileDialog dialog(nullptr, QString(), "Video (*.avi);;All Files (*)");
    auto text = [&](const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        return label ? label->text().remove(u'&') : QString("no %1").arg(name);
    };
    EXPECT_EQ(dialog.windowTitle(), "Открыть");
    EXPECT_EQ(text("lookInLabel"), "Перейти к:");
    EXPECT_EQ(text("fileNameLabel"), "Имя файла:");
    EXPECT_EQ(text("fileTypeLabel"), "Типы файлов:");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove(u'&'), "Отмена");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().remove(u'&'), "Открыть");
    EXPECT_EQ(dialog.nameFilters(), QStringList({"Video (*.avi)", "All Files (*)"}));
}

// Qt's completer may still be listing the folder when Enter comes; the typed
// file must open whatever it shows.
TEST(OpenDialog, EnterOnATypedFullPathOpensThatFile)
{
    const QString clip = NumberedClip(5);
    for (int attempt = 0; attempt < 3; ++attempt) {
        TFileDialog dialog(nullptr, QString(), "Video (*.avi);;All Files (*)");
        QString opened;
        QTimer::singleShot(0, &dialog, [&] {
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setFocus();
            // Typed character by character, so the completer runs as it does for a user.
            QTest::keyClicks(name, clip);
            if (attempt > 0)
                QTest::qWait(attempt * 50);
            // Keys go to the completer's list while it shows.
            QWidget* popup = name->completer() ? name->completer()->popup() : nullptr;
            QTest::keyClick(popup && popup->isVisible() ? popup : static_cast<QWidget*>(name), Qt::Key_Return);
        });
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        ASSERT_EQ(dialog.exec(), QDialog::Accepted) << "attempt " << attempt;
        EXPECT_EQ(dialog.chosenFile(), clip);
    }
}

} // namespace
} // namespace kalvimo::test
