// Renders the windows in the states the README shows, into PNG files:
//   window_screenshots OUTPUT_FOLDER [CLIP1 CLIP2]
// With two clips it also opens them, runs a comparison with the window's
// default sampling but no frame offset, and renders the finished run; the
// open dialog is shown in clip 1's folder. Run it under a real X
// server (scripts/screenshots.sh starts Xvfb).
#include "application.h"
#include "controls.h"
#include "message_box.h"
#include "spin_edit.h"
#include "unit1.h"
#include "unit2.h"

#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [CLIP1 CLIP2]\n", argv[0]);
        return 2;
    }
    kalvimo::Application app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QStringList clips;
    for (int i = 2; i < argc; ++i)
        clips << QString::fromLocal8Bit(argv[i]);
    kalvimo::SetMessageInterceptor([](kalvimo::MessageKind, const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    kalvimo::TOpenDialog::SetChooser([&](const kalvimo::TOpenDialog&) -> std::optional<QString> {
        if (clips.isEmpty())
            return std::nullopt;
        return clips.takeFirst();
    });

    kalvimo::TForm1 form;
    form.show();
    QTimer::singleShot(500, &app, [&] {
        form.grab().save(out.filePath(QStringLiteral("main-window.png")));
        if (clips.size() == 2) {
            form.BitBtn1->click();
            form.BitBtn2->click();
            // Both clips number their frames from 0: pairs with no offset.
            form.Dist->SetValue(0);
            form.BitBtn3->click();
        }
        // The finished run's red shows with the next repaint.
        QTimer::singleShot(300, &app, [&] {
            if (argc == 4)
                form.grab().save(out.filePath(QStringLiteral("finished-run.png")));
            // The help window runs modally inside its button's handler.
            QTimer::singleShot(300, &app, [&] {
                kalvimo::Form2->grab().save(out.filePath(QStringLiteral("help-window.png")));
                QScrollBar* scroll = kalvimo::Form2->Memo1->verticalScrollBar();
                scroll->setValue(scroll->maximum());
                kalvimo::Form2->grab().save(out.filePath(QStringLiteral("help-window-end.png")));
                kalvimo::Form2->accept();
            });
            form.BitBtn5->click();
            // The open dialog as "Открыть Клип 1" shows it, in the clips' folder.
            kalvimo::TFileDialog dialog(&form, argc == 4 ? QString::fromLocal8Bit(argv[2]) : QString(),
                                        form.OpenClipDialog1->qtFilter());
            QTimer::singleShot(300, &app, [&] {
                dialog.grab().save(out.filePath(QStringLiteral("open-dialog.png")));
                dialog.reject();
            });
            dialog.exec();
            app.quit();
        });
    });
    return app.exec();
}
