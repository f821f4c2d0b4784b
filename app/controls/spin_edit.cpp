/*
 * Keeps an integer in a line edit, where the text itself is the stored value: reading parses it,
 * and writing puts a clamped number back. The arrow buttons and the Up and Down keys both go
 * through StepBy, which reads, adds and writes, so a step ends within the limits. Typing is
 * filtered by character alone, so the field can hold text that is no number until the next read
 * replaces it. Losing the focus makes such a read and then clamps the number.
 */
#include "spin_edit.h"

#include "controls.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <limits>

namespace kalvimo {
namespace {

constexpr int ArrowColumnWidth = 15;

// One of the two small arrow buttons. It takes no focus of its own, steps on
// release over it, and repeats while held.
class ArrowButton : public QAbstractButton {
public:
    ArrowButton(QWidget* parent, bool up) : QAbstractButton(parent), m_up(up)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoRepeat(true);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PaintButtonFace(*this, p);
        const QPointF c = QRectF(rect()).center() + (isDown() ? QPointF(0.5, 0.5) : QPointF());
        // Screen y grows downwards: with dir -1 the flat side lies 1.75 below the centre and the
        // tip 1.75 above it, so the triangle points up.
        const qreal dir = m_up ? -1 : 1;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? palette().color(QPalette::ButtonText) : palette().color(QPalette::Disabled, QPalette::ButtonText));
        p.drawPolygon(QPolygonF({c + QPointF(-3.5, -1.75 * dir), c + QPointF(3.5, -1.75 * dir), c + QPointF(0, 1.75 * dir)}));
    }

private:
    bool m_up;
};

int HexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

} // namespace

TCSpinEdit::TCSpinEdit(QWidget* parent, int minValue, int maxValue, int value)
    : QLineEdit(parent), m_minValue(minValue), m_maxValue(maxValue), m_up(new ArrowButton(this, true)),
      m_down(new ArrowButton(this, false))
{
    setTextMargins(0, 0, ArrowColumnWidth, 0);
    // The button itself takes no focus, so the press gives it to the field; the mouse reason keeps
    // focusInEvent from selecting the whole text.
    connect(m_up, &QAbstractButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(m_down, &QAbstractButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(m_up, &QAbstractButton::clicked, this, [this] { StepBy(m_increment); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { StepBy(-m_increment); });
    SetValue(value);
}

std::optional<std::int32_t> TCSpinEdit::ParseInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';

    std::uint64_t magnitude = 0;
    // The negative range reaches one further: -2147483648 is read, 2147483648 is refused.
    std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    int base = 10;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
        // Hexadecimal gives the 32-bit pattern: $FFFFFFFF is -1.
        limit = 0xffffffffu;
    }
    if (i == text.size())
        return std::nullopt;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return std::nullopt;
        // The limit is tested after each digit, so the product stays far below 64 bits however
        // long the text is.
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negation in two's complement: magnitude 5 becomes the pattern 0xFFFFFFFB, which is -5. After
    // a minus, hexadecimal is negated too, so -$FFFFFFFF gives 1.
    const auto pattern = static_cast<std::uint32_t>(negative ? (~magnitude + 1) : magnitude);
    return static_cast<std::int32_t>(pattern);
}

int TCSpinEdit::Value()
{
    if (const auto value = ParseInteger(text()))
        return *value;
    setText(QString::number(m_minValue));
    return m_minValue;
}

void TCSpinEdit::SetValue(int value)
{
    setText(QString::number(std::clamp(value, m_minValue, m_maxValue)));
}

void TCSpinEdit::StepBy(int delta)
{
    // In 64 bits: an unclamped value near the 32-bit limit must not wrap.
    const std::int64_t sum = std::int64_t{Value()} + delta;
    SetValue(static_cast<int>(std::clamp<std::int64_t>(sum, m_minValue, m_maxValue)));
}

void TCSpinEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        selectAll();
}

void TCSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // Value() has already replaced text that is no number. A number within the limits keeps the
    // form it was given, so $10 is not rewritten as 16.
    const int value = Value();
    if (value < m_minValue || value > m_maxValue)
        SetValue(value);
    QLineEdit::focusOutEvent(event);
}

void TCSpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        StepBy(m_increment);
        return;
    case Qt::Key_Down:
        StepBy(-m_increment);
        return;
    default:
        break;
    }
    // Typed text: digits, a sign and the decimal separator; editing and
    // control keys pass as usual.
    const QString typed = event->text();
    // Backspace and the like carry a control character or no text, and so go past the filter.
    if (!typed.isEmpty() && typed.front().isPrint()) {
        const QString separator = locale().decimalPoint();
        for (QChar c : typed) {
            if (!c.isDigit() && c != u'+' && c != u'-' && !separator.contains(c)) {
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TCSpinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int frame = 2;
    const int x = width() - frame - ArrowColumnWidth;
    // An odd pixel goes to the lower arrow: a height of 25 leaves 21 inside, split 10 and 11.
    const int inner = height() - 2 * frame;
    m_up->setGeometry(x, frame, ArrowColumnWidth, inner / 2);
    m_down->setGeometry(x, frame + inner / 2, ArrowColumnWidth, inner - inner / 2);
}

} // namespace kalvimo
