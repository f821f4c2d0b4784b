// The application object and the dispatch of click handlers.
#pragma once

#include "exception.h"

#include <QApplication>

#include <exception>
#include <utility>

namespace kalvimo {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    // Last resort for an exception thrown from an event handler that did not
    // go through RunHandler: shown in the error box, the event dropped.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception that escaped a handler in the error box.
void ShowException(const std::exception& error);

// Runs a click handler the way the program's message dispatch does: an
// exception that escapes it abandons the handler, is shown in the error box,
// and the program goes on. Exceptions never unwind into Qt's event loop.
template <typename Handler>
void RunHandler(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

} // namespace kalvimo
