// main() for GoogleTest programs that need a Qt application: add this file
// to the test's sources (it replaces gtest_main's main). The application is
// prepared as a program's would be (dialog font, input gate).
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests need no display; the build lists them without the test
    // environment, so default to the offscreen platform here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::prepareQtApplication();
    return RUN_ALL_TESTS();
}
