#include "application.h"

#include "handlers.h"
#include "version_record.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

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
    // The window is Russian whatever the user's locale: Qt's own dialogs and
    // buttons (the open dialog, standard buttons) speak it too when Qt's
    // Russian catalogue is installed. The program's own texts are not
    // translated; without the catalogue Qt's texts stay English.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
    else
        delete qtTexts;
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
