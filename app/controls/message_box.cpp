#include "message_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace kalvimo {
namespace {

// Room a title bar takes besides the caption: close, maximise and minimise
// buttons, an application icon and the borders, generous for common themes.
constexpr int TitleBarExtras = 160;
// Room the window manager's frame takes beside a box, on both sides.
constexpr int FrameExtras = 32;

MessageInterceptor& Interceptor()
{
    static MessageInterceptor interceptor;
    return interceptor;
}

void Show(MessageKind kind, const QString& text)
{
    if (Interceptor()) {
        Interceptor()(kind, text);
        return;
    }
    MakeMessageBox(kind, text)->exec();
}

} // namespace

QString WrappedToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        QString line;
        const auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };
        for (QString word : paragraph.split(u' ')) {
            const QString joined = line.isEmpty() ? word : line + u' ' + word;
            if (fits(joined)) {
                line = joined;
                continue;
            }
            if (!line.isEmpty())
                lines.append(line);
            // A word wider than a line: as much of it on each line as fits,
            // never splitting a surrogate pair.
            while (!fits(word)) {
                qsizetype cut = 1;
                while (cut < word.size()) {
                    const qsizetype next = cut + (word[cut].isHighSurrogate() && cut + 1 < word.size() ? 2 : 1);
                    if (!fits(word.left(next)))
                        break;
                    cut = next;
                }
                if (word[cut - 1].isHighSurrogate() && cut < word.size())
                    ++cut;
                lines.append(word.left(cut));
                word = word.mid(cut);
            }
            line = word;
        }
        lines.append(line);
    }
    return lines.join(u'\n');
}

int CaptionWidth(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(caption) + TitleBarExtras;
}

TMessageBox::TMessageBox(MessageKind kind, const QString& text) : m_message(text)
{
    // No parent: application-modal and centred on the screen.
    setWindowTitle(ApplicationTitle);
    setModal(true);

    auto* body = new QHBoxLayout;
    if (kind == MessageKind::Error) {
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        m_icon = new QLabel(this);
        m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(side, side));
        m_icon->setAlignment(Qt::AlignTop);
        body->addWidget(m_icon);
        body->addSpacing(style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::Label, Qt::Horizontal));
    }
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // The program's messages are English: the button too, whatever language
    // Qt's own texts are in.
    m_ok->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    // A vertical layout's strut is its least width: the box grows to fit the
    // caption and stays fixed at the size of its contents.
    layout->addStrut(CaptionWidth(ApplicationTitle));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // As wide as the text needs, never wider than the screen the box is
    // centred on: longer lines are broken, a long path anywhere.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QMargins margins = layout->contentsMargins();
    int beside = margins.left() + margins.right() + FrameExtras;
    if (m_icon)
        beside += m_icon->sizeHint().width() + style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::Label, Qt::Horizontal);
    const int room = screen ? screen->availableGeometry().width() - beside : 1 << 20;
    m_text->setText(WrappedToWidth(text, m_text->fontMetrics(), std::max(room, 100)));
    m_ok->setFocus();
}

QString TMessageBox::Text() const
{
    return m_message;
}

std::unique_ptr<TMessageBox> MakeMessageBox(MessageKind kind, const QString& text)
{
    return std::make_unique<TMessageBox>(kind, text);
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowMessage(const QString& text)
{
    Show(MessageKind::Plain, text);
}

void ShowErrorMessage(const QString& message)
{
    Show(MessageKind::Error, ErrorBoxText(message));
}

void SetMessageInterceptor(MessageInterceptor interceptor)
{
    Interceptor() = std::move(interceptor);
}

} // namespace kalvimo
