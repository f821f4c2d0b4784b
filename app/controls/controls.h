// The small set of controls the windows are built from, on Qt widgets: a
// button with a stock glyph, a clickable panel, a picture, a self-sizing
// label and the open-file dialog.
#pragma once

#include <QAbstractButton>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

namespace kalvimo {

// The old toolkit's named colours that the windows use.
inline const QColor Silver(192, 192, 192);
inline const QColor Maroon(128, 0, 0);
inline const QColor Navy(0, 0, 128);
inline const QColor Blue(0, 0, 255);
inline const QColor Red(255, 0, 0);

// Sets one colour of a widget's palette.
void SetPaletteColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

// The forms' face: the classic Windows dialog font where it exists, else
// Liberation Sans (Arial's metrics, installed by the set-up script), else
// the system's sans-serif. cellHeight is the line height in pixels (ascent
// plus descent) the layout was designed for; the font gets the largest pixel
// size whose line fits it, so texts measure as the fixed widths expect.
QFont DesignFont(int cellHeight, bool bold);

// Paints a small button's raised or pressed face, for buttons that draw their
// own glyph on it.
void PaintButtonFace(QAbstractButton& button, QPainter& painter);

// The stock pictures of the glyph buttons.
enum class GlyphKind { None, Ok, Ignore, Abort, Help };

// A push button with an optional stock glyph left of its caption; the glyph
// shows greyed while the button is disabled. Enter clicks a focused button as
// Space does. A default button also takes Enter pressed in a control that is
// not a button (see InstallDefaultButtonHandling).
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    TBitBtn(QWidget* parent, GlyphKind kind, const QString& caption);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Lets Enter that no control took reach the window's first default button in
// creation order, as a dialog does. Escape is left alone.
void InstallDefaultButtonHandling(QWidget* window);

// A group box drawn as the forms were designed: an etched frame whose top
// line runs through the middle of the caption, the caption 7 pixels in.
// Drawn here rather than by a style sheet, since a sheet on the box would
// restyle every control inside it and cut them off from the fonts and
// colours they inherit.
class TGroupBox : public QGroupBox {
public:
    TGroupBox(QWidget* parent, const QString& title) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain flat panel that reports clicks (press and release inside it with
// the left button).
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// A picture control. With autoSize it takes the size of the picture given to
// setPicture; the picture is drawn centred. picture() is the off-screen
// surface that the comparison writes its grabbed frames into.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent, bool autoSize = true);

    const QImage& picture() const { return m_picture; }
    QImage& picture() { return m_picture; }
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    bool m_autoSize;
};

// A label that keeps its height and grows or shrinks to the right with its
// text. The text is shown by a label inside it that nothing else reaches, so
// that no change of text can skip the resizing.
class TLabel : public QWidget {
    Q_OBJECT
public:
    TLabel(QWidget* parent, const QString& text);

    QString text() const;
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
};

// Qt's own file dialog (the same on every desktop) for opening one existing
// file, where Enter on a typed full path of a file opens that file at once,
// whatever the completer's list shows meanwhile.
class TFileDialog : public QFileDialog {
    Q_OBJECT
public:
    TFileDialog(QWidget* parent, const QString& selected, const QString& qtFilter);
    // The file chosen, once the dialog was accepted.
    QString chosenFile() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_name;
    QString m_edited; // the field's text as the user last typed it
    QString m_typed;
};

// The open-file dialog: a filter in the form "Name|*.a;*.b|Other|*.*" and the
// last chosen file name, which the next opening shows preselected.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    TOpenDialog(QObject* parent, const QString& filter);

    // Runs the dialog modally; true with fileName() set when the user chose a file.
    bool Execute();
    const QString& fileName() const { return m_fileName; }

    // The filter in Qt's notation ("Name (*.a *.b);;Other (*)").
    QString qtFilter() const;

    // Replaces the modal dialog while set: the chooser returns the chosen
    // path, or nothing for a cancelled dialog. For tests that drive the window.
    using Chooser = std::function<std::optional<QString>(const TOpenDialog&)>;
    static void SetChooser(Chooser chooser);

private:
    QString m_filter;
    QString m_fileName;
};

} // namespace kalvimo
