// Renders the windows in the states the README shows, into PNG files:
//   window_screenshots OUTPUT_FOLDER
// Run it under a real X server (scripts/screenshots.sh starts Xvfb).
#include "application.h"
#include "unit1.h"

#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    kalvimo::Application app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    kalvimo::TForm1 form;
    form.show();
    QTimer::singleShot(500, &app, [&] {
        form.grab().save(out.filePath(QStringLiteral("main-window.png")));
        app.quit();
    });
    return app.exec();
}
