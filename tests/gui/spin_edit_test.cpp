/*
 * Checks how the number fields of the main window turn text into a value, and when they rewrite
 * that text. A table of cases sets a text, performs one action and compares value and text;
 * further tests cover the arrow buttons, keyboard entry, the room for the widest values and the
 * parser by itself. Together they separate two stages: parsing accepts or rejects a text, and the
 * field then falls back to its minimum or clamps to its range.
 */
#include "window_fixture.h"

#include "spin_edit.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionFrame>

namespace kalvimo::test {
namespace {

using SpinEdit = WindowTest;

// What happens between setting the text and checking it; Read does nothing, so the check itself is
// the first use of the value.
enum class Action { Read, LeaveField, UpKey, DownKey, UpArrow, DownArrow };

TEST_F(SpinEdit, ValueRules)
{
    TForm1& f = *form;
    // Reading and leaving differ: "  -7" reads as -7 with its text kept, but leaving the field
    // clamps it to 0. Text that is no number gives the minimum, so Up on "abc" in Step goes from 1
    // to 2. Up from 2147483647 must give 10000, although adding one to it would overflow 32 bits.
    const struct {
        const char* name;
        TCSpinEdit* field;
        const char* text;
        Action action;
        int expectedRead; // Value() after the action
        const char* expectedText;
    } cases[] = {
        {"empty reads as the minimum", f.Step, "", Action::Read, 1, "1"},
        {"empty, left", f.Step, "", Action::LeaveField, 1, "1"},
        {"a decimal fraction, left", f.Step, "1.5", Action::LeaveField, 1, "1"},
        {"leading blanks and a sign read unclamped", f.StartPos, "  -7", Action::Read, -7, "  -7"},
        {"the same number, left, is clamped", f.StartPos, "  -7", Action::LeaveField, 0, "0"},
        {"dollar hexadecimal", f.Count, "$1F", Action::Read, 31, "$1F"},
        {"x hexadecimal", f.Count, "x1f", Action::Read, 31, "x1f"},
        {"too large for 32 bits", f.Dist, "99999999999", Action::Read, -10000, "-10000"},
        {"trailing blank is no number", f.Step, "5 ", Action::Read, 1, "1"},
        {"above the range, left", f.Count, "20000", Action::LeaveField, 10000, "10000"},
        {"in range, left, untouched", f.Count, "+15", Action::LeaveField, 15, "+15"},
        {"Down at the minimum", f.Dist, "-10000", Action::DownKey, -10000, "-10000"},
        {"Up at the maximum", f.Dist, "10000", Action::UpKey, 10000, "10000"},
        {"Up from a number above the range clamps", f.Dist, "2147483647", Action::UpKey, 10000, "10000"},
        {"up arrow", f.StartPos, "10", Action::UpArrow, 11, "11"},
        {"down arrow at the minimum", f.Step, "1", Action::DownArrow, 1, "1"},
        {"Up on no number starts from the minimum", f.Step, "abc", Action::UpKey, 2, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field needs the focus before LeaveField can take it away. Each row sets its own
        // text, so rows sharing a field do not depend on one another.
        c.field->setFocus(Qt::OtherFocusReason);
        // Set directly because typing would drop some of these characters, such as the letters of
        // "abc".
        c.field->setText(QString::fromUtf8(c.text));
        switch (c.action) {
        case Action::Read:
            break;
        case Action::LeaveField:
            f.BitBtn6->setFocus(Qt::TabFocusReason);
            break;
        case Action::UpKey:
            QTest::keyClick(c.field, Qt::Key_Up);
            break;
        case Action::DownKey:
            QTest::keyClick(c.field, Qt::Key_Down);
            break;
        case Action::UpArrow:
            QTest::mouseClick(c.field->upButton(), Qt::LeftButton);
            break;
        case Action::DownArrow:
            QTest::mouseClick(c.field->downButton(), Qt::LeftButton);
            break;
        }
        // The value is read before the text is compared, so a rewrite caused by reading would show
        // too.
        EXPECT_EQ(c.field->Value(), c.expectedRead);
        EXPECT_EQ(c.field->text(), QString::fromUtf8(c.expectedText));
    }
}

TEST_F(SpinEdit, ArrowStepsOnReleaseAndTakesTheFocus)
{
    form->BitBtn1->setFocus();
    // Press and release are sent separately to tell their effects apart: the press moves the focus
    // to the field, not to the arrow, and leaves 10 in place; the release makes it 11.
    QTest::mousePress(form->StartPos->upButton(), Qt::LeftButton);
    EXPECT_EQ(form->StartPos->text(), "10");
    EXPECT_EQ(QApplication::focusWidget(), form->StartPos);
    QTest::mouseRelease(form->StartPos->upButton(), Qt::LeftButton);
    EXPECT_EQ(form->StartPos->text(), "11");
}

TEST_F(SpinEdit, KeyboardFocusSelectsAllAndTypingTakesOnlyNumberCharacters)
{
    form->Step->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form->Step->selectedText(), "50");
    // The 7 replaces the selected 50, then "a" and "$" are dropped. The minus is kept even after a
    // digit, so typing can still leave a text that is not a number.
    QTest::keyClicks(form->Step, "7a$-");
    EXPECT_EQ(form->Step->text(), "7-");
}

// The fields are 64 pixels wide by design; in too wide a font "-10000" shows
// as "10000" and 100000 as "00000". Every value in range must show whole.
TEST_F(SpinEdit, EveryValueInRangeFitsItsField)
{
    // QFontInfo names the font actually in use, which may differ from the one requested.
    EXPECT_NE(QFontInfo(form->Step->font()).family(), "DejaVu Sans") << "the set-up script installs Liberation Sans";
    for (TCSpinEdit* field : {form->Step, form->StartPos, form->Count, form->Dist}) {
        QStyleOptionFrame frame;
        // Fills in the field's whole rectangle among other things, so the contents rectangle has
        // to be assigned after it.
        frame.initFrom(field);
        frame.rect = field->contentsRect();
        frame.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field);
        const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
        // The line edit keeps two pixels clear on each side of its text.
        const int inner = contents.width() - field->textMargins().left() - field->textMargins().right() - 4;
        // The two ends are enough: no value between them has more characters than the longer end.
        for (const int extreme : {field->MinValue(), field->MaxValue()}) {
            field->SetValue(extreme);
            EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), inner) << field->text().toStdString();
            EXPECT_LE(field->fontMetrics().height(), contents.height());
        }
    }
}

TEST(SpinEditParse, ThirtyTwoBitLimits)
{
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"-2147483648"), -2147483647 - 1);
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"2147483648"), std::nullopt);
    // Hexadecimal covers all 32 bits and is read as a signed number, so eight Fs give -1; the next
    // case needs a 33rd bit and is rejected.
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"$FFFFFFFF"), -1);
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"$100000000"), std::nullopt);
    // A sign or prefix without digits is no number, and neither is an exponent.
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"-"), std::nullopt);
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"$"), std::nullopt);
    EXPECT_EQ(TCSpinEdit::ParseInteger(u"1e3"), std::nullopt);
}

} // namespace
} // namespace kalvimo::test
