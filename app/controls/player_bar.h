// TPlayerBar: the button bar of a media player, as the old toolkit drew it:
// play, pause, stop, step and back shown side by side; next and previous
// part of the bar but hidden. It says which button was clicked and shows the
// enabled state its owner gives each button; it knows nothing of clips.
#pragma once

#include <QWidget>

class QAbstractButton;

namespace kalvimo {

class TPlayerBar : public QWidget {
    Q_OBJECT
public:
    enum class Button { Play, Pause, Stop, Next, Prev, Step, Back };

    explicit TPlayerBar(QWidget* parent);

    QAbstractButton* button(Button which) const;

signals:
    void clicked(kalvimo::TPlayerBar::Button which);

protected:
    // With the focus, Space clicks play (pause while playing), the arrow
    // keys click step (right) and back (left); every button shows the focus
    // with a dotted frame.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void RepaintButtons();

    QAbstractButton* m_buttons[7] = {};
};

} // namespace kalvimo
