#include "application.h"
#include "handlers.h"
#include "unit1.h"

int main(int argc, char** argv)
{
    kalvimo::Application app(argc, argv);
    // An error escaping start-up or the loop is shown, and the program ends.
    kalvimo::RunHandler([&] {
        kalvimo::TForm1 form;
        form.show();
        // kalvimo CLIP1 [CLIP2]: opened as the open buttons open them.
        form.OpenFiles(QCoreApplication::arguments().mid(1));
        app.exec();
    });
    return 0;
}
