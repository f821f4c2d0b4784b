#include "message_box.h"

#include <QMessageBox>

namespace kalvimo {
namespace {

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

std::unique_ptr<QMessageBox> MakeMessageBox(MessageKind kind, const QString& text)
{
    // No parent: application-modal and centred on the screen.
    auto box = std::make_unique<QMessageBox>(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                                             ApplicationTitle, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    return box;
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
