// The application object: title, icon and style, and the last resort for
// an exception that escapes an event handler.
#pragma once

#include <QApplication>

namespace kalvimo {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    // Last resort for an exception thrown from an event handler that did not
    // go through RunHandler: shown in the error box, the event dropped.
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kalvimo
