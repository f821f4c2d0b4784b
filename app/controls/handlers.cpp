/*
 * Passes an exception's text, read as UTF-8, to the error box.
 */
#include "handlers.h"

#include "message_box.h"

#include <QString>

namespace kalvimo {

void ShowException(const std::exception& error)
{
    ShowErrorMessage(QString::fromUtf8(error.what()));
}

} // namespace kalvimo
