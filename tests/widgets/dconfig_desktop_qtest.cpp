// The desktop rectangle on a wall of two side-by-side 1920 x 1080 screens.
// The platform's screens are fixed when the application starts, so this
// program configures the offscreen platform before creating it.
#include "dconfig.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void coversEveryScreen();
};

void DesktopTest::coversEveryScreen()
{
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(desktopRect(), QRect(0, 0, 3840, 1080));
    QCOMPARE(desktopSize(), QSize(3840, 1080));
}

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({ "screens": [
        { "name": "left",  "x": 0,    "y": 0, "width": 1920, "height": 1080 },
        { "name": "right", "x": 1920, "y": 0, "width": 1920, "height": 1080 } ] })");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));

    QApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dconfig_desktop_qtest.moc"
