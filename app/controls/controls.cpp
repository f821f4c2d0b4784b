/*
 * Provides the widgets the windows are built from, mostly as painting or event handling laid over
 * a stock Qt widget. Enter reaches a glyph button by two routes: the button's own key handler when
 * it has the focus, and otherwise an event filter on the window, which sees the presses that
 * children passed up. TOpenDialog translates its filter, runs either a TFileDialog or the chooser
 * set in its place, and keeps the chosen path only when there is one. That chooser is shared by
 * all TOpenDialog objects.
 */
#include "controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace kalvimo {
namespace {

constexpr int GlyphSize = 16;

// The stock glyphs, drawn rather than stored so they stay crisp at any scale.
QPixmap DrawGlyph(GlyphKind kind)
{
    // The pixmap gets 16 times the ratio in real pixels (32 by 32 at a ratio of 2) and is then
    // tagged with the ratio, so the coordinates below stay in a 16 by 16 space on every screen.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(GlyphSize, GlyphSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case GlyphKind::Ok: // a green tick
        p.setPen(QPen(QColor(0, 128, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
        break;
    case GlyphKind::Ignore: { // a green walking figure
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 128, 0));
        p.drawEllipse(QPointF(9, 2.5), 2, 2);
        p.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(8.5, 5.5), QPointF(7, 10));                                                // body
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(9.5, 12), QPointF(10, 15)}));                // front leg
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(5.5, 13), QPointF(3, 14.5)}));               // back leg
        p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(6, 6), QPointF(8.5, 6), QPointF(11, 8.5)}));  // arms
        break;
    }
    case GlyphKind::Abort: // a red cross
        p.setPen(QPen(QColor(192, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case GlyphKind::Help: { // a teal question mark
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0, 128, 128));
        p.drawText(QRectF(0, 0, GlyphSize, GlyphSize), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case GlyphKind::None:
        break;
    }
    return pixmap;
}

bool IsEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Qt hands an ignored key press on to the parent widget, so a filter on the window sees Enter only
// after the focused control has declined it. The buttons are looked up at each press, so those
// created after the filter was installed count too.
class DefaultButtonFilter : public QObject {
public:
    explicit DefaultButtonFilter(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))
            && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            // findChildren lists in creation order, depth first.
            for (TBitBtn* button : m_window->findChildren<TBitBtn*>()) {
                // A default button that is hidden or disabled is passed over and the search goes
                // on. If none qualifies, the press is left to the window's normal handling.
                if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                    button->click();
                    return true;
                }
            }
        }
        return false;
    }

private:
    QWidget* m_window;
};

// Created on first use, so it can be set at any time. An empty function tests false, which selects
// the real dialog.
TOpenDialog::Chooser& ChooserOverride()
{
    static TOpenDialog::Chooser chooser;
    return chooser;
}

} // namespace

void SetPaletteColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    // setColor without a colour group sets the active, inactive and disabled colours alike, so the
    // widget keeps the colour when it is disabled.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Tries pixel sizes downwards from cellHeight until ascent plus descent fits. With cellHeight 13,
// if size 13 measures 15 pixels and size 11 is the first to measure 13, the result is size 11. A
// cellHeight of zero or less gives size 1, since a pixel size must be positive.
QFont DesignFont(int cellHeight, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    int size = std::max(cellHeight, 1);
    for (; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    // Needed when the loop runs out: it never applies size 1 itself.
    font.setPixelSize(size);
    return font;
}

void PaintButtonFace(QAbstractButton& button, QPainter& painter)
{
    // initFrom copies the general widget state, but not whether the button is pressed, so that is
    // added here.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.state |= button.isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    // The application's style, not the button's: under a parent's style sheet
    // the button's style is the sheet's, which draws another bevel, and the
    // same field would look different inside a styled group box and outside.
    QApplication::style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
}

void TGroupBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics metrics(font());
    const int middle = metrics.height() / 2;
    // Etched: a shadow line with a highlight line one pixel down and right.
    const QRect frame = rect().adjusted(0, middle, -2, -2);
    // drawRect strokes one pixel beyond the rectangle's width, hence the 2 taken off. In a box 100
    // wide, the shadow runs from 0 to 98 and the highlight from 1 to 99, the last column.
    p.setPen(QColor(128, 128, 128));
    p.drawRect(frame);
    p.setPen(Qt::white);
    p.drawRect(frame.translated(1, 1));
    const QRect caption(7, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    // Erases the frame's top line behind the caption, so it must come after the frame and before
    // the text. The 4 extra pixels leave a gap of 2 on each side.
    p.fillRect(caption, palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
}

TBitBtn::TBitBtn(QWidget* parent, GlyphKind kind, const QString& caption) : QPushButton(caption, parent)
{
    if (kind != GlyphKind::None) {
        // QIcon derives the greyed form for the disabled state.
        setIcon(QIcon(DrawGlyph(kind)));
        setIconSize(QSize(GlyphSize, GlyphSize));
    }
}

void TBitBtn::keyPressEvent(QKeyEvent* event)
{
    // QPushButton by itself answers Enter only when it is a default or auto-default button.
    // Returning without the base call leaves the event accepted, so it does not travel on to the
    // window and click the default button as well.
    if (IsEnter(event) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void InstallDefaultButtonHandling(QWidget* window)
{
    // The window owns the filter, so m_window stays valid for as long as the filter is in use.
    window->installEventFilter(new DefaultButtonFilter(window));
}

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Without this the panel would not paint its own palette background, and a colour set on it
    // would not show.
    setAutoFillBackground(true);
}

void TPanel::mousePressEvent(QMouseEvent* event)
{
    // Assigned rather than only set: pressing another button while the left one is held cancels
    // the click.
    m_pressed = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Decided before the flag is cleared. The signal goes out last, so nothing here touches the
    // panel after the slots have run.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

TImage::TImage(QWidget* parent, bool autoSize) : QWidget(parent), m_autoSize(autoSize) {}

void TImage::setPicture(const QImage& picture)
{
    // A null picture leaves the size alone and simply paints nothing. Code that changes the image
    // through picture() gets no repaint from here and has to call update() itself.
    m_picture = picture;
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    // A picture larger than the control gets a negative offset and is cropped evenly: 100 pixels
    // in a width of 60 starts at -20.
    p.drawImage((width() - m_picture.width()) / 2, (height() - m_picture.height()) / 2, m_picture);
}

TLabel::TLabel(QWidget* parent, const QString& text) : QWidget(parent), m_label(new QLabel(text, this)) {}

QString TLabel::text() const
{
    return m_label->text();
}

void TLabel::setText(const QString& text)
{
    m_label->setText(text);
    // The resize leads to resizeEvent, which stretches the inner label to the new width.
    resize(m_label->sizeHint().width(), height());
}

QSize TLabel::sizeHint() const
{
    return m_label->sizeHint();
}

void TLabel::resizeEvent(QResizeEvent*)
{
    m_label->setGeometry(rect());
}

TFileDialog::TFileDialog(QWidget* parent, const QString& selected, const QString& qtFilter)
    : QFileDialog(parent, QString(), QString(), qtFilter)
{
    // The search for the name field below depends on this, as a native dialog has no such child
    // widget.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (!selected.isEmpty())
        selectFile(selected);
    // This is an object name inside Qt's dialog. If it is not found, m_name is null and the dialog
    // behaves as a plain QFileDialog.
    m_name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (m_name) {
        m_name->installEventFilter(this);
        // textEdited fires for the user's typing but not for setText, so m_edited survives the
        // dialog writing into the field.
        connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_edited = text; });
        if (m_name->completer() && m_name->completer()->popup())
            m_name->completer()->popup()->installEventFilter(this);
    }
}

QString TFileDialog::chosenFile() const
{
    // Set only when Enter accepted a typed path. It comes first because the list's selection may
    // name another file.
    if (!m_typed.isEmpty())
        return m_typed;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

bool TFileDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (m_name && event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
        const QString text = m_name->text();
        // The dialog selects a typed file in its list as the user types,
        // and the selection writes the bare file name back into the field
        // without moving to its folder: a name that ends the full path the
        // user typed stands for that path; another name is taken relative
        // to the folder shown.
        const QFileInfo edited(m_edited);
        // If the user typed /data/a.avi while /home is shown and the field now reads a.avi, the
        // result is /data/a.avi. If it reads b.avi, the result is /home/b.avi.
        QFileInfo typed;
        if (edited.isAbsolute() && (text == m_edited || text == edited.fileName()))
            typed = edited;
        else
            typed = QFileInfo(text).isAbsolute() ? QFileInfo(text) : QFileInfo(directory(), text);
        // Folders and names of missing files fail this test and get the dialog's usual handling of
        // Enter.
        if (!text.isEmpty() && typed.isFile()) {
            if (m_name->completer() && m_name->completer()->popup())
                m_name->completer()->popup()->hide();
            // Stored before done(), since chosenFile() reads it afterwards. Calling done()
            // directly skips accept(), which would interpret the field's text again.
            m_typed = typed.absoluteFilePath();
            done(QDialog::Accepted);
            return true;
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

TOpenDialog::TOpenDialog(QObject* parent, const QString& filter) : QObject(parent), m_filter(filter) {}

QString TOpenDialog::qtFilter() const
{
    // Parts are taken in pairs, so a last name without patterns is dropped: "Name|*.a|Rest" gives
    // "Name (*.a)". An empty filter gives an empty string.
    const QStringList parts = m_filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // For Qt "*.*" demands a dot in the name, so it becomes "*" to keep files without an
        // extension visible.
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern == QStringLiteral("*.*"))
                pattern = QStringLiteral("*");
        entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return entries.join(QStringLiteral(";;"));
}

bool TOpenDialog::Execute()
{
    std::optional<QString> chosen;
    if (ChooserOverride()) {
        chosen = ChooserOverride()(*this);
    } else {
        TFileDialog dialog(QApplication::activeWindow(), m_fileName, qtFilter());
        if (dialog.exec() == QDialog::Accepted && !dialog.chosenFile().isEmpty())
            chosen = dialog.chosenFile();
    }
    // After a cancel the earlier file name stays, and the next opening preselects it again.
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}

void TOpenDialog::SetChooser(Chooser chooser)
{
    // An empty chooser brings the real dialog back.
    ChooserOverride() = std::move(chooser);
}

} // namespace kalvimo
