// Test programs that drive widgets, timers or posted messages need an application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does: numbers always with a point
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
