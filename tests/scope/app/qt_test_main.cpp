// One application object for the whole test process, as in the program.
#include <gtest/gtest.h>

#include <QByteArray>

#include "tramik_app.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // CTest sets the offscreen platform; a listing or a run by hand gets it too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    CTramikApp app(argc, argv);
    return RUN_ALL_TESTS();
}
