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
        app.exec();
    });
    return 0;
}
