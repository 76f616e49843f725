// main() for GoogleTest programs that drive the real shell's web views: the asset scheme is
// registered before the Qt application object exists, as the program itself does.
#include <gtest/gtest.h>

#include <QApplication>

#include "shell/shell.h"

int main(int argc, char** argv) {
    velmora_desktop::shell::prepare_process();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
