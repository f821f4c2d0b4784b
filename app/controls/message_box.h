// The two message boxes every handler uses: the plain box for the program's
// own messages and the error box for an exception that escaped a handler.
// Both are modal, captioned with the application title and centred on the
// screen; the caller goes on once the user has closed them.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QFontMetrics;
class QLabel;
class QPushButton;

namespace kalvimo {

inline const QString ApplicationTitle = QStringLiteral("Kalvimo 1.2");

enum class MessageKind { Plain, Error };

// A box with the text, one OK button and, for errors only, the error icon.
// Qt's own message box indents plain text by a blank icon column and sizes
// itself to the text alone, so a short message gets a box whose caption the
// window manager has to cut.
class TMessageBox : public QDialog {
public:
    TMessageBox(MessageKind kind, const QString& text);

    // The message as given (the label shows it broken into lines that fit).
    QString Text() const;
    bool HasIcon() const { return m_icon != nullptr; }
    QLabel* TextLabel() const { return m_text; }
    QPushButton* OkButton() const { return m_ok; }

private:
    QString m_message;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_ok = nullptr;
};

// The width in pixels a title bar needs to show caption whole: the caption in
// a bold face of the application font, plus room for the window manager's
// buttons and borders. An estimate, since the title font is the window
// manager's; it errs on the wide side.
int CaptionWidth(const QString& caption);

// text broken into lines no wider than width pixels in metrics' font: at
// spaces where it can (the space dropped), inside a word (a long path) where
// a word alone is wider; existing line breaks kept.
QString WrappedToWidth(const QString& text, const QFontMetrics& metrics, int width);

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
std::unique_ptr<TMessageBox> MakeMessageBox(MessageKind kind, const QString& text);

// Replaces the modal boxes while set: the interceptor receives what would have
// been shown and the call returns at once. For tests that drive the window.
using MessageInterceptor = std::function<void(MessageKind, const QString&)>;
void SetMessageInterceptor(MessageInterceptor interceptor);

} // namespace kalvimo
