// Entry point of every GoogleTest program: a QApplication exists for the
// tests that touch Qt (images, sockets, widgets); the others don't notice it.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
