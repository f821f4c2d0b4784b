/*
 * Checks the help window's text, scrolling, keys, ways of closing and scaling. The window is
 * modal, so the click that opens it does not return until it closes; WithHelpOpen therefore queues
 * the inspection on a timer that fires inside the modal loop. Form2 points to the window while it
 * is open and is null afterwards. The text test needs no window, and the scaling test builds its
 * own TForm2 for a given density.
 */
#include "window_fixture.h"

#include "unit2.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <functional>

namespace kalvimo::test {
namespace {

using HelpWindow = WindowTest;

// Clicks "Помощь" and runs inspect on the open help window, which then
// closes it; returns once the modal window is gone.
void WithHelpOpen(TForm1& form, const std::function<void(TForm2&)>& inspect)
{
    bool inspected = false;
    // Has to be queued before the click, which blocks. The captures by reference stay valid
    // because the timer fires before the click returns. If inspect left the window open, the click
    // would not come back.
    QTimer::singleShot(0, [&] {
        // A failed ASSERT leaves just this lambda; inspected then stays false and the check after
        // the click reports it too.
        ASSERT_NE(Form2, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form2));
        inspected = true;
        inspect(*Form2);
    });
    form.BitBtn5->click();
    EXPECT_TRUE(inspected);
    EXPECT_EQ(Form2, nullptr) << "the help window outlived its closing";
}

TEST(HelpText, HasItsLinesAndLiterals)
{
    const QStringList lines = HelpTextLines();
    // Stops the test on a wrong count, since fixed indexes are read further down.
    ASSERT_EQ(lines.size(), 106);
    const char* const literals[] = {
        " 1. Делаем из исходного клипа 2 других разными кодеками.",
        " 2. Запускаем Kalvimo.",
        "Как ее использовать?",
        "Как эта прога работает?",
        "S=Sqrt((r2-r1)^2+(g2-g1)^2+(b2-b1)^2)",
        "Y=((76*r)+(150*g)+(29*b))/255",
        "Программа должна работать в 24 битном цвете!",
    };
    // Matches whole lines, leading space included, whereas the words below may stand anywhere in
    // the text.
    for (const char* literal : literals)
        EXPECT_TRUE(lines.contains(QString::fromUtf8(literal))) << literal;
    const QString all = lines.join(u'\n');
    for (const char* word : {"Открыть Клип 1", "Открыть Клип 2", "Выборка кадров", "Сравнить", "Coincidents", "RGB Diff", "352x288",
                             "10-11", "17-20", "1000"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(word))) << word;
    EXPECT_EQ(lines[10], " ");
    EXPECT_TRUE(lines[11].startsWith(" 1."));
}

TEST_F(HelpWindow, OpensAtTheTopEveryTimeAndOkOrTheCloseBoxDestroysIt)
{
    WithHelpOpen(*form, [](TForm2& help) {
        EXPECT_EQ(help.windowTitle(), "About");
        EXPECT_TRUE(help.isModal());
        EXPECT_EQ(help.Memo1->verticalScrollBar()->value(), 0);
        EXPECT_EQ(QApplication::focusWidget(), help.Memo1);
        help.Memo1->verticalScrollBar()->setValue(help.Memo1->verticalScrollBar()->maximum());
        // Proves that the text is longer than the memo; otherwise a value of 0 at the next opening
        // would say nothing.
        EXPECT_GT(help.Memo1->verticalScrollBar()->value(), 0);
        help.OKButton->click();
    });
    WithHelpOpen(*form, [](TForm2& help) {
        EXPECT_EQ(help.Memo1->verticalScrollBar()->value(), 0);
        help.close(); // the close box
    });
}

TEST_F(HelpWindow, TheMemoIsReadOnlyAndKeepsEnter)
{
    WithHelpOpen(*form, [](TForm2& help) {
        const QString before = help.Memo1->toPlainText();
        QTest::keyClicks(help.Memo1, "abc");
        // Enter must stay in the memo and not reach the OK button, which would close the window.
        QTest::keyClick(help.Memo1, Qt::Key_Return);
        EXPECT_EQ(help.Memo1->toPlainText(), before);
        EXPECT_TRUE(help.isVisible());
        help.Memo1->selectAll();
        EXPECT_FALSE(help.Memo1->textCursor().selectedText().isEmpty());
        // With the focus on OK, Enter does close the window, which also lets WithHelpOpen return.
        QTest::keyClick(help.OKButton, Qt::Key_Return);
        EXPECT_FALSE(help.isVisible());
    });
}

TEST_F(HelpWindow, ScalesFromItsDesignDensity)
{
    // The other rows follow 13/16 and 19/16 of the 120 dpi one, not the plain density ratios 0.8
    // and 1.2: 506 * 13 / 16 = 411.1 gives 411, where 506 * 0.8 would give 405.
    const struct {
        double dotsPerInch;
        QSize client;
        QRect okButton;
    } cases[] = {
        {120, {506, 336}, {386, 310, 105, 23}},
        {96, {411, 273}, {314, 252, 85, 19}},
        {144, {601, 399}, {458, 368, 125, 27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotsPerInch);
        TForm2 help(nullptr, c.dotsPerInch);
        EXPECT_EQ(help.size(), c.client);
        EXPECT_EQ(help.OKButton->geometry(), c.okButton);
        EXPECT_EQ(help.Memo1->size(), help.Panel1->size());
    }
}

} // namespace
} // namespace kalvimo::test
