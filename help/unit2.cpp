/*
 * Builds and shows the fixed-size help dialog. ShowHelpWindow creates a TForm2 and blocks in exec
 * until it closes; the constructor lays out every control through one scale factor and fills the
 * texts from Qt resources. Form2 is set on construction and cleared on destruction, so it points
 * to a window only while one exists.
 */
#include "unit2.h"

#include "controls.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <cmath>
#include <memory>

namespace kalvimo {

TForm2* Form2 = nullptr;

namespace {

// The layout is given for 120 pixels per inch, where the text is 16 pixels high.
constexpr double DesignDotsPerInch = 120;
constexpr int DesignTextHeight = 16;

const QColor WindowColour(72, 72, 121);

// Reads the whole resource as UTF-8 and keeps its line ends, which callers split or trim.
QString ResourceText(const QString& name)
{
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The memo is read-only and keeps Enter for itself, so Enter does not close
// the window through its default button.
class HelpMemo : public QPlainTextEdit {
public:
    explicit HelpMemo(QWidget* parent) : QPlainTextEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Key_Return is the main key and Key_Enter the keypad one. Accepting the event keeps it
        // from reaching the dialog.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

} // namespace

QStringList HelpTextLines()
{
    QStringList lines = ResourceText(QStringLiteral(":/help/help_text.txt")).split(u'\n');
    // A final newline makes split yield an extra empty entry; only that one goes, so deliberate
    // blank lines before it stay.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

TForm2::TForm2(QWidget* parent, double dotsPerInch) : QDialog(parent)
{
    Form2 = this;
    if (dotsPerInch <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        dotsPerInch = screen ? screen->logicalDotsPerInch() : 96;
    }
    // The text height this screen gives, and everything scaled by it.
    const int textHeight = static_cast<int>(std::lround(DesignTextHeight * dotsPerInch / DesignDotsPerInch));
    // Scales by the rounded text height rather than the raw density, so the controls keep their
    // proportion to the font. At 96 dots per inch the text is 12.8, rounded to 13, and the width
    // 506 becomes 411.
    const auto px = [textHeight](int designPixels) { return static_cast<int>(std::lround(designPixels * double(textHeight) / DesignTextHeight)); };
    const auto rect = [&](int left, int top, int width, int height) { return QRect(px(left), px(top), px(width), px(height)); };

    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(px(506), px(336));
    setFont(DesignFont(textHeight, true));
    SetPaletteColour(this, QPalette::Window, WindowColour);
    setAutoFillBackground(true);

    Label1 = new TLabel(this, QString());
    Label1->setGeometry(rect(12, 312, 357, 16));
    Label1->setText(ResourceText(QStringLiteral(":/help/credit_line.txt")).trimmed());
    SetPaletteColour(Label1, QPalette::WindowText, QColor(255, 255, 0));

    Panel1 = new TPanel(this);
    Panel1->setGeometry(rect(10, 10, 487, 295));
    SetPaletteColour(Panel1, QPalette::Window, WindowColour);

    Memo1 = new HelpMemo(Panel1);
    // Relative to the panel and already in scaled pixels, so px must not be applied again.
    Memo1->setGeometry(0, 0, Panel1->width(), Panel1->height());
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setReadOnly(true);
    // setReadOnly resets the interaction flags, so keyboard selection has to be added after it.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab would otherwise stay in the memo instead of moving on to the OK button.
    Memo1->setTabChangesFocus(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetPaletteColour(Memo1, QPalette::Base, WindowColour);
    SetPaletteColour(Memo1, QPalette::Text, Qt::white);
    Memo1->setPlainText(HelpTextLines().join(u'\n'));
    Memo1->moveCursor(QTextCursor::Start);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(rect(386, 310, 105, 23));
    OKButton->setDefault(true);
    SetPaletteColour(OKButton, QPalette::ButtonText, Maroon);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(Memo1, OKButton);
    Memo1->setFocus();

    // Subtracts the window's own centre offset: a 411 x 273 window on a 1920 x 1080 screen at the
    // origin goes to 754, 403.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QRect(QPoint(), size()).center());
}

TForm2::~TForm2()
{
    // If a newer window has taken over the pointer, destroying an older one must leave it alone.
    if (Form2 == this)
        Form2 = nullptr;
}

void ShowHelpWindow()
{
    // The unique_ptr is the sole owner, as the dialog has no parent to delete it.
    const auto help = std::make_unique<TForm2>();
    help->exec();
}

} // namespace kalvimo
