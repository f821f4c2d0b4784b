// How the windows run their handlers: an exception that escapes one is shown
// once, in the error box, and the program goes on.
#pragma once

#include "exception.h"

#include <exception>
#include <utility>

namespace kalvimo {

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
