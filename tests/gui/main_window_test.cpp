/*
 * Checks the main window as it stands after opening: layout, colours, focus order, the Enter key,
 * exit, and how errors reach the user. Tests on MainWindow use the fixture's form and its records
 * of messages and file dialogs, so no box has to be answered by hand. The tests without a fixture
 * call the message text and message box functions directly. Boxes are shown without a modal loop,
 * so their geometry can be read after the events have been processed.
 */
#include "window_fixture.h"

#include "application.h"
#include "handlers.h"
#include "controls.h"
#include "media_player.h"
#include "spin_edit.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QSignalSpy>

namespace kalvimo::test {
namespace {

using MainWindow = WindowTest;

// Tries the kinds of control that carry text and gives an empty string for the rest, such as
// images, panels and players. The table's {} captions match that.
QString CaptionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<TLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return {};
}

TEST_F(MainWindow, ControlsSitWhereTheWindowDescriptionPutsThem)
{
    TForm1& f = *form;
    // Geometry is relative to the parent. Dist is a child of the form, not of GroupBox2, yet it
    // lands inside that group's area: 480 - 400 = 80 puts it in the column of Step, StartPos and
    // Count, so it must be stacked above the group to be seen.
    const struct {
        const char* name;
        QWidget* control;
        QWidget* parent;
        QRect geometry;
        QString caption;
        bool visible;
    } table[] = {
        {"Image1", f.Image1, &f, {184, 88, 350, 115}, {}, true},
        {"Img1", f.Img1, &f, {392, 200, 249, 60}, {}, false},
        {"Img2", f.Img2, &f, {472, 40, 105, 105}, {}, false},
        {"BitBtn1", f.BitBtn1, &f, {12, 299, 165, 25}, "Открыть Клип 1", true},
        {"BitBtn2", f.BitBtn2, &f, {399, 299, 165, 25}, "Открыть Клип 2", true},
        {"BitBtn3", f.BitBtn3, &f, {565, 333, 148, 28}, "Сравнить", true},
        {"BitBtn4", f.BitBtn4, &f, {632, 431, 80, 24}, "Выход", true},
        {"BitBtn5", f.BitBtn5, &f, {565, 367, 148, 25}, "&Помощь", true},
        {"GroupBox1", f.GroupBox1, &f, {4, 325, 384, 133}, "Результаты", true},
        {"MediaPlayer1", f.MediaPlayer1, &f, {182, 299, 141, 25}, {}, true},
        {"Panel1", f.Panel1, &f, {64, 8, 185, 25}, {}, false},
        {"Panel2", f.Panel2, &f, {280, 16, 169, 25}, {}, false},
        {"MediaPlayer2", f.MediaPlayer2, &f, {569, 299, 141, 25}, {}, true},
        {"GroupBox2", f.GroupBox2, &f, {400, 325, 153, 132}, "Выборка кадров", true},
        {"BitBtn6", f.BitBtn6, &f, {565, 400, 148, 24}, "Рез. в Буфер", true},
        {"BitBtn7", f.BitBtn7, &f, {565, 431, 60, 24}, "Синхр.", true},
        {"Dist", f.Dist, &f, {480, 424, 64, 26}, "-1", true},
        {"Edit1", f.Edit1, &f, {56, 232, 121, 24}, "0", false},
        {"Label6", f.Label6, f.GroupBox1, {13, 29, 57, 16}, "Общий:", true},
        {"generalized", f.generalized, f.GroupBox1, {123, 29, 9, 16}, "0", true},
        {"Label10", f.Label10, f.GroupBox1, {205, 29, 87, 16}, "Экстр.Общ:", true},
        {"extremgeneralized", f.extremgeneralized, f.GroupBox1, {309, 29, 9, 16}, "0", true},
        {"Label4", f.Label4, f.GroupBox1, {13, 52, 108, 16}, "Отл. Яркости:", true},
        {"Bright_diff", f.Bright_diff, f.GroupBox1, {123, 52, 9, 16}, "0", true},
        {"Label5", f.Label5, f.GroupBox1, {205, 52, 100, 16}, "ЭкстЯркОтл:", true},
        {"Bright_extrem", f.Bright_extrem, f.GroupBox1, {309, 52, 9, 16}, "0", true},
        {"Label1", f.Label1, f.GroupBox1, {13, 76, 99, 16}, "Отл. Цветов:", true},
        {"RGBdiffer", f.RGBdiffer, f.GroupBox1, {123, 76, 9, 16}, "0", true},
        {"Label2", f.Label2, f.GroupBox1, {205, 76, 91, 16}, "ЭкстЦвОтл:", true},
        {"RGBextrem", f.RGBextrem, f.GroupBox1, {309, 76, 9, 16}, "0", true},
        {"Label3", f.Label3, f.GroupBox1, {13, 99, 99, 16}, "Совпадений:", true},
        {"coinc", f.coinc, f.GroupBox1, {123, 99, 9, 16}, "0", true},
        {"Label11", f.Label11, f.GroupBox1, {205, 99, 92, 16}, "Экстр.Совп:", true},
        {"extremcoinc", f.extremcoinc, f.GroupBox1, {309, 99, 9, 16}, "0", true},
        {"Label7", f.Label7, f.GroupBox2, {9, 27, 37, 16}, "Шаг:", true},
        {"Label8", f.Label8, f.GroupBox2, {9, 53, 61, 16}, "Начало:", true},
        {"Label9", f.Label9, f.GroupBox2, {9, 79, 55, 16}, "Кол-во:", true},
        {"Label12", f.Label12, f.GroupBox2, {9, 105, 70, 16}, "Разница:", true},
        {"Step", f.Step, f.GroupBox2, {80, 24, 64, 26}, "50", true},
        {"StartPos", f.StartPos, f.GroupBox2, {80, 49, 64, 26}, "10", true},
        {"Count", f.Count, f.GroupBox2, {80, 74, 64, 26}, "20", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.control->parentWidget(), row.parent);
        EXPECT_EQ(row.control->geometry(), row.geometry);
        EXPECT_EQ(CaptionOf(row.control), row.caption);
        // isVisible is true only when the parents are shown as well, so the form has to be on
        // screen by now.
        EXPECT_EQ(row.control->isVisible(), row.visible);
    }
}

TEST_F(MainWindow, WindowIsFixedSilverAndTitled)
{
    EXPECT_EQ(form->size(), QSize(720, 461));
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form->windowTitle(), "Kalvimo 1.2");
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(form->generalized->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    EXPECT_EQ(form->Label6->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);
    EXPECT_FALSE(form->Image1->picture().isNull());
}

TEST_F(MainWindow, TabCyclesThroughTheControlsInOrder)
{
    TForm1& f = *form;
    // The order of focus differs from the order on screen: both players come before the sampling
    // fields, and Dist comes last.
    QWidget* const cycle[] = {f.BitBtn1, f.BitBtn2, f.BitBtn3, f.BitBtn4, f.BitBtn5, f.MediaPlayer1, f.MediaPlayer2,
                              f.Step,    f.StartPos, f.Count,  f.BitBtn6, f.BitBtn7, f.Dist,         f.BitBtn1};
    for (std::size_t i = 0; i + 1 < std::size(cycle); ++i) {
        // Stops at the first wrong control, because the steps after it would be off as well.
        ASSERT_EQ(QApplication::focusWidget(), cycle[i]) << "step " << i;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(MainWindow, EnterInANonButtonControlClicksTheFirstDefaultButton)
{
    // The casts give the list one element type; with three different pointer types it could not be
    // deduced.
    for (QWidget* field : {static_cast<QWidget*>(form->Step), static_cast<QWidget*>(form->Dist),
                           static_cast<QWidget*>(form->MediaPlayer2)}) {
        const int before = dialogsShown;
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Return);
        // One more dialog means that Enter went to BitBtn1, the open button, and was handled once.
        EXPECT_EQ(dialogsShown, before + 1) << field->metaObject()->className();
    }
    // A focused button takes Enter itself: "Открыть Клип 2" opens the dialog too,
    // "Сравнить" does not.
    form->BitBtn3->setFocus();
    const int before = dialogsShown;
    QTest::keyClick(form->BitBtn3, Qt::Key_Return);
    // Without clips the compare button gives a message, which is not counted as a file dialog.
    EXPECT_EQ(dialogsShown, before);
    // Escape must not close the main window the way it closes a dialog.
    QTest::keyClick(form->BitBtn3, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, ExitEndsTheLoopWithoutAQuestion)
{
    // Queued, because the click must arrive while the loop started below is running.
    QTimer::singleShot(0, form->BitBtn4, &QAbstractButton::click);
    // A way out if the button fails to end the loop: after five seconds exec returns 7, and the
    // test fails instead of hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, AnEscapedErrorIsShownAndTheWindowGoesOn)
{
    // The first text gains a full stop and the second keeps its exclamation mark, while EAbort
    // ends a handler without a message. So three throws leave two entries.
    RunHandler([] { throw EMCIDeviceError("No MCI device open"); });
    RunHandler([] { throw std::runtime_error("Out of memory!"); });
    RunHandler([] { throw EAbort(); });
    EXPECT_EQ(messages, (std::vector<ShownMessage>{{MessageKind::Error, "No MCI device open."}, {MessageKind::Error, "Out of memory!"}}));

    // The window still takes input after the errors: the field goes from its initial 10 to 11.
    QTest::mouseClick(form->StartPos->upButton(), Qt::LeftButton);
    EXPECT_EQ(form->StartPos->text(), "11");
}

TEST(ErrorBox, AppendsAFullStopAfterCharactersAboveIt)
{
    // A full stop is added when the last character has a higher code than the full stop itself,
    // 0x2E. The digit 2 (0x32) and letters, Cyrillic ones included, get one; '!' (0x21), '-'
    // (0x2D) and '.' do not. An empty message has no last character and stays empty.
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"No MCI device open", "No MCI device open."},
        {"Clip not found!", "Clip not found!"},
        {"Done.", "Done."},
        {"frame 12", "frame 12."},
        {"range 1-", "range 1-"},
        {"ошибка", "ошибка."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
}

TEST(MessageBoxes, CarryTheTitleOneOkAndTheRightIcon)
{
    const auto plain = MakeMessageBox(MessageKind::Plain, "Clips not loaded!");
    EXPECT_EQ(plain->windowTitle(), "Kalvimo 1.2");
    EXPECT_EQ(plain->Text(), "Clips not loaded!");
    EXPECT_FALSE(plain->HasIcon());
    // findChildren searches the whole tree below the box, so a count of 1 rules out a second
    // button at a deeper level.
    EXPECT_EQ(plain->findChildren<QPushButton*>().size(), 1);
    // The ampersand marks a keyboard shortcut and may be put in by the platform, so it is dropped
    // before comparing.
    EXPECT_EQ(plain->OkButton()->text().remove(u'&'), "OK");
    const auto error = MakeMessageBox(MessageKind::Error, "No MCI device open.");
    EXPECT_TRUE(error->HasIcon());
    EXPECT_EQ(error->findChildren<QPushButton*>().size(), 1);
}

// The window manager cuts a caption wider than its box, and a plain box's
// text starts at the box's margin, not behind a blank icon column.
TEST(MessageBoxes, AreWideEnoughForTheirCaptionAndStartTheTextAtTheMargin)
{
    // The texts range from much shorter than the caption to much longer, so either one can decide
    // the width.
    for (const char* text : {"Done.", "Clips not loaded!",
                             "Clip 2 matches clip 1 best at Разница 0, not -1. Set Разница and compare again."}) {
        const auto box = MakeMessageBox(MessageKind::Plain, QString::fromUtf8(text));
        box->show();
        // Lets the layout settle; widths read before that may not be final.
        QApplication::processEvents();
        EXPECT_GE(box->width(), CaptionWidth(box->windowTitle())) << text;
        // A label narrower than its size hint would cut the text.
        EXPECT_GE(box->TextLabel()->width(), box->TextLabel()->sizeHint().width()) << text;
        EXPECT_EQ(box->TextLabel()->x(), box->layout()->contentsMargins().left()) << text;
        box->hide();
    }
    // The width kept for a caption must exceed the bare text in the application font.
    EXPECT_GT(CaptionWidth("Kalvimo 1.2"), QFontMetrics(QApplication::font()).horizontalAdvance("Kalvimo 1.2"));
}

// A message that names a long path is broken into lines that fit the screen
// (the path anywhere), so the box never reaches past it and the text is
// whole. Run on the screens of message_box_screen_test.sh too.
TEST(MessageBoxes, FitTheScreenTheyAreShownOn)
{
    // Three hundred equal letters offer no natural place for a break, so wrapping at spaces alone
    // could not make this fit.
    const QString path = "/srv/clips/" + QString(300, u'p') + ".avi";
    // The error box also holds an icon, which takes width from the text, so both kinds are tried.
    for (const MessageKind kind : {MessageKind::Plain, MessageKind::Error}) {
        const QString message = "The index of '" + path + "' kept from an earlier opening did not match the file, which was replaced; the file "
                                "was indexed again and now has 200 frames.";
        const auto box = MakeMessageBox(kind, message);
        box->show();
        QApplication::processEvents();
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_LE(box->frameGeometry().width(), screen.width());
        EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->frameGeometry().x() << "," << box->frameGeometry().y() << " "
                                                             << box->frameGeometry().width() << " x " << box->frameGeometry().height();
        const QString shown = box->TextLabel()->text();
        // Makes sure that the message really was broken, or the line checks below would cover a
        // single line.
        EXPECT_GT(shown.count(u'\n'), 0);
        // A break may take the place of a space or fall inside the path. With spaces and breaks
        // removed from both sides, what remains must agree character for character.
        EXPECT_EQ(QString(shown).remove(u'\n').remove(u' '), QString(message).remove(u' '));
        for (const QString& line : shown.split(u'\n'))
            EXPECT_LE(box->TextLabel()->fontMetrics().horizontalAdvance(line), box->TextLabel()->width()) << line.toStdString();
        // The breaks exist just in the label; Text() still returns the message as it was given.
        EXPECT_EQ(box->Text(), message);
        box->hide();
    }
}

} // namespace
} // namespace kalvimo::test
