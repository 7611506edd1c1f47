// main() for GoogleTest programs that run windows with the Win32 back end:
// the application is prepared as a program's would be.
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ui::prepareQtApplication();
    return RUN_ALL_TESTS();
}
