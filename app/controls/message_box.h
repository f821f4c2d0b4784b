// The two message boxes every handler uses: the plain box for the program's
// own messages and the error box for an exception that escaped a handler.
// Both are modal, captioned with the application title and centred on the
// screen; the caller goes on once the user has closed them.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;

namespace kalvimo {

inline const QString ApplicationTitle = QStringLiteral("Kalvimo 1.2");

enum class MessageKind { Plain, Error };

// Shows text with one OK button and no icon.
void ShowMessage(const QString& text);

// Shows an error's message with an error icon; a full stop is appended when
// the last character sorts after the full stop (so "open" gets one and
// "open!" does not).
void ShowErrorMessage(const QString& message);

// The error box's text for a message.
QString ErrorBoxText(const QString& message);

// The box itself, not yet shown (for ShowMessage and ShowErrorMessage, and for
// tests that look at it).
std::unique_ptr<QMessageBox> MakeMessageBox(MessageKind kind, const QString& text);

// Replaces the modal boxes while set: the interceptor receives what would have
// been shown and the call returns at once. For tests that drive the window.
using MessageInterceptor = std::function<void(MessageKind, const QString&)>;
void SetMessageInterceptor(MessageInterceptor interceptor);

} // namespace kalvimo
