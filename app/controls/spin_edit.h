// TCSpinEdit: an integer field with up and down arrow buttons inside its
// right edge. Its value rules are the program's own and differ from
// QSpinBox's: reading never clamps, writing does, and leaving the field
// settles it.
#pragma once

#include <QLineEdit>
#include <QStringView>

#include <cstdint>
#include <optional>

class QAbstractButton;

namespace kalvimo {

class TCSpinEdit : public QLineEdit {
    Q_OBJECT
public:
    TCSpinEdit(QWidget* parent, int minValue, int maxValue, int value);

    int MinValue() const { return m_minValue; }
    int MaxValue() const { return m_maxValue; }

    // The number the text holds, unclamped. A text that is no number is
    // replaced by MinValue, which is then the value read.
    int Value();
    // Shows value clamped to MinValue..MaxValue, in decimal.
    void SetValue(int value);

    // A 32-bit signed integer: leading blanks, an optional sign, then decimal
    // digits, or hexadecimal digits after "$" or "x". Anything else, or a
    // number that does not fit, is no number.
    static std::optional<std::int32_t> ParseInteger(QStringView text);

    QAbstractButton* upButton() const { return m_up; }
    QAbstractButton* downButton() const { return m_down; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void StepBy(int delta);

    int m_minValue, m_maxValue, m_increment = 1;
    QAbstractButton* m_up;
    QAbstractButton* m_down;
};

} // namespace kalvimo
