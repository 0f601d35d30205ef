#include <gtest/gtest.h>

#include <QApplication>

// The windows are drawn offscreen unless the run names a platform (the tray test runs on Xvfb).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
