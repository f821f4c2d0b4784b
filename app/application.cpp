#include "application.h"

#include "handlers.h"
#include "version_record.h"

#include <QIcon>
#include <QStyleFactory>

namespace kalvimo {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(VersionRecord::InternalName));
    setApplicationVersion(QString::fromUtf8(VersionRecord::ProductVersion));
    // No display name: X11 would append it to every window's caption.
    setWindowIcon(QIcon(QStringLiteral(":/kalvimo.png")));
    // The window is laid out in fixed pixels for a flat, silver look; one style
    // on every desktop keeps it so.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
        return false;
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

} // namespace kalvimo
