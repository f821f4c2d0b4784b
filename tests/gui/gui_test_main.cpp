// Runs GoogleTest inside the program's application object, on Qt's offscreen
// platform unless a display is chosen explicitly.
#include "application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    kalvimo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
