#include "message_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kalvimo {
namespace {

// Room a title bar takes besides the caption: close, maximise and minimise
// buttons, an application icon and the borders, generous for common themes.
constexpr int TitleBarExtras = 160;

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

int CaptionWidth(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(caption) + TitleBarExtras;
}

TMessageBox::TMessageBox(MessageKind kind, const QString& text)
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
    m_text = new QLabel(text, this);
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
    m_ok->setFocus();
}

QString TMessageBox::Text() const
{
    return m_text->text();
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
