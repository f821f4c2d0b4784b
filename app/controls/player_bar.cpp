/*
 * Shows a row of small painted buttons and reports a click on any of them through one signal that
 * carries the button's kind. The kind's enum value is also the button's index in m_buttons, which
 * ties the layout, the signal and button() together. Keys are turned into click() on the same
 * buttons, so mouse and keyboard share one path and the enabled state governs both.
 */
#include "player_bar.h"

#include "controls.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

#include <iterator>

namespace kalvimo {
namespace {

constexpr int ButtonWidth = 28;
constexpr int ButtonHeight = 25;

// One button of the bar, with a small drawn glyph.
class BarButton : public QAbstractButton {
public:
    // The buttons refuse the focus, so a click on one does not take the keyboard away from the
    // bar.
    BarButton(QWidget* bar, TPlayerBar::Button kind) : QAbstractButton(bar), m_kind(kind) { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PaintButtonFace(*this, p);

        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const bool on = isEnabled();
        const QColor ink = on ? QColor(0, 0, 0) : QColor(128, 128, 128);
        const QColor play = on ? QColor(0, 128, 0) : QColor(128, 128, 128);
        const QColor pause = on ? QColor(128, 128, 0) : QColor(128, 128, 128);
        // A pressed button draws its glyph one pixel down and to the right, so it appears to move
        // with the face.
        const QPointF c = QRectF(rect()).center() + (isDown() ? QPointF(1, 1) : QPointF());
        // x is the middle of the triangle and dir the way it points. With x at 14, dir 1 puts the
        // base at 11 and the tip at 17, and dir -1 swaps them.
        const auto triangle = [&](qreal x, qreal dir, const QColor& colour) {
            p.setBrush(colour);
            p.drawPolygon(QPolygonF({QPointF(x - 3 * dir, c.y() - 5), QPointF(x - 3 * dir, c.y() + 5), QPointF(x + 3 * dir, c.y())}));
        };
        switch (m_kind) {
        case TPlayerBar::Button::Play:
            triangle(c.x() + 1, 1, play);
            break;
        case TPlayerBar::Button::Pause:
            p.setBrush(pause);
            p.drawRect(QRectF(c.x() - 4, c.y() - 5, 3, 10));
            p.drawRect(QRectF(c.x() + 1, c.y() - 5, 3, 10));
            break;
        case TPlayerBar::Button::Stop:
            p.setBrush(ink);
            p.drawRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9));
            break;
        case TPlayerBar::Button::Step:
        case TPlayerBar::Button::Next:
            triangle(c.x() - 2, 1, ink);
            p.drawRect(QRectF(c.x() + 2.5, c.y() - 5, 2, 10));
            break;
        case TPlayerBar::Button::Back:
        case TPlayerBar::Button::Prev:
            triangle(c.x() + 2, -1, ink);
            p.drawRect(QRectF(c.x() - 4.5, c.y() - 5, 2, 10));
            break;
        }
        // The bar has the focus: each button shows it with a dotted frame,
        // drawn here since some styles show focus only after a Tab.
        if (parentWidget() && parentWidget()->hasFocus()) {
            // Smoothing would blur the one-pixel dots.
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
            // drawRect strokes one pixel past the width, so 4 is taken off at the far sides to
            // leave an even margin of 3.
            p.drawRect(rect().adjusted(3, 3, -4, -4));
        }
    }

private:
    TPlayerBar::Button m_kind;
};

} // namespace

TPlayerBar::TPlayerBar(QWidget* parent) : QWidget(parent)
{
    const Button shown[] = {Button::Play, Button::Pause, Button::Stop, Button::Step, Button::Back};
    int x = 0;
    for (Button kind : shown) {
        auto* b = new BarButton(this, kind);
        b->setGeometry(x, 0, ButtonWidth, ButtonHeight);
        x += ButtonWidth;
        m_buttons[static_cast<int>(kind)] = b;
    }
    // These two are never placed in the row, but they must exist: the loop below connects every
    // entry of m_buttons, and RepaintButtons calls each one.
    for (Button kind : {Button::Next, Button::Prev}) {
        auto* b = new BarButton(this, kind);
        b->hide();
        m_buttons[static_cast<int>(kind)] = b;
    }
    for (int i = 0; i < static_cast<int>(std::size(m_buttons)); ++i)
        connect(m_buttons[i], &QAbstractButton::clicked, this, [this, i] { emit clicked(static_cast<Button>(i)); });
}

QAbstractButton* TPlayerBar::button(Button which) const
{
    return m_buttons[static_cast<int>(which)];
}

void TPlayerBar::keyPressEvent(QKeyEvent* event)
{
    // Space plays, or pauses where playing is not possible now (playing
    // already); nothing when neither is.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // The enabled state is tested here, not left to click(), because it decides between the
        // two buttons.
        if (button(Button::Play)->isEnabled())
            button(Button::Play)->click();
        else if (button(Button::Pause)->isEnabled())
            button(Button::Pause)->click();
        // Space is used up even when neither button could be clicked, so it does not pass on to
        // the parent.
        return;
    }
    // Any key other than Right gives Back here; the next test lets only the two arrows through. An
    // arrow whose button is disabled goes on to the base class.
    const Button which = event->key() == Qt::Key_Right ? Button::Step : Button::Back;
    if ((event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) && button(which)->isEnabled()) {
        button(which)->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The buttons draw the bar's focus frame.
void TPlayerBar::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    RepaintButtons();
}

void TPlayerBar::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    RepaintButtons();
}

void TPlayerBar::RepaintButtons()
{
    // The buttons are widgets of their own, so a focus change on the bar does not by itself make
    // them redraw their dotted frames.
    for (QAbstractButton* b : m_buttons)
        b->update();
}

} // namespace kalvimo
