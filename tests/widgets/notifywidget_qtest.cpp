// Notification banners: their build over a window and alone, their closing by
// time and by the cross, and the picture button behind the cross.
#include "notifyWidget.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

namespace {

const QColor kCrossColor(255, 204, 102);

// Takes the expected icon from the running style at its own message box size, so the comparison
// holds on different platforms and themes.
QImage styleIcon(QStyle::StandardPixmap standard)
{
    QStyle *style = QApplication::style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
    return style->standardIcon(standard).pixmap(QSize(side, side)).toImage();
}

// Compares channel by channel, bounds included; a tolerance of 0 therefore demands the exact
// colour.
bool near(QRgb pixel, const QColor &color, int tolerance)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Returns the first banner below the window whose label contains the text, or null. It does not
// ask for equality because the label wraps the message in a font tag.
DNotificationWidget *findBanner(const QWidget *window, const QString &text)
{
    const auto banners = window->findChildren<DNotificationWidget *>();
    for (DNotificationWidget *banner : banners) {
        if (banner->textLabel()->text().contains(text))
            return banner;
    }
    return nullptr;
}

// Maps the kinds of the test tables to the three free functions; a kind other than 1 or 2 ends up
// as an error.
void showBanner(int kind, const QString &text, int msec, QWidget *parent)
{
    switch (kind) {
    case 1:
        showInfoNotification(text, msec, parent);
        break;
    case 2:
        showWarningNotification(text, msec, parent);
        break;
    default:
        showErrorNotification(text, msec, parent);
        break;
    }
}

} // namespace

// Banners delete themselves when closed, so the tests that wait for this hold them in a QPointer,
// which turns null on deletion.
class NotifyWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void bannerOverWindow_data();
    void bannerOverWindow();
    void closesAfterItsTime_data();
    void closesAfterItsTime();
    void crossClosesBanner();
    void longTextStaysReadable_data();
    void longTextStaysReadable();
    void bannerWithoutParent();
    void pictureButtonReportsEveryButton_data();
    void pictureButtonReportsEveryButton();
    void crossPicture();
};

void NotifyWidgetTest::bannerOverWindow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("color");
    QTest::addColumn<int>("icon"); // QStyle::StandardPixmap, -1 for none

    QTest::newRow("information") << 1 << "Cannot load a.tif." << "#666666" << int(QStyle::SP_MessageBoxInformation);
    QTest::newRow("warning") << 2 << "Server stopped" << "#FF8000" << int(QStyle::SP_MessageBoxWarning);
    QTest::newRow("error") << 3 << "Failed" << "#FF0000" << int(QStyle::SP_MessageBoxCritical);
    // A kind outside 1 to 3 borrows the grey of the information banner but gets no icon.
    QTest::newRow("unknown kind") << 0 << "plain" << "#666666" << -1;
    // Markup, entities and a percent marker in the message must reach the label as they are,
    // neither escaped nor replaced.
    QTest::newRow("markup kept") << 1 << "<b>bold</b> &amp; %1" << "#666666" << int(QStyle::SP_MessageBoxInformation);
    QTest::newRow("empty text") << 3 << "" << "#FF0000" << int(QStyle::SP_MessageBoxCritical);
}

void NotifyWidgetTest::bannerOverWindow()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, color);
    QFETCH(int, icon);

    QWidget window;
    window.resize(1000, 700);
    auto *banner = new DNotificationWidget(text, kind, &window);

    QVERIFY(!banner->isWindow());
    // The banner is a strip 80 pixels high across the full width at the bottom: 700 - 80 = 620.
    QCOMPARE(banner->geometry(), QRect(0, 620, 1000, 80));
    // Closing must also free the banner; the timer and cross tests wait for exactly that deletion.
    QVERIFY(banner->testAttribute(Qt::WA_DeleteOnClose));

    QLabel *label = banner->textLabel();
    // The colour is filled in before the message is appended. In the other order, arg would also
    // replace a %1 inside the message.
    QCOMPARE(label->text(), QStringLiteral("<font color='%1'>").arg(color) + text + QStringLiteral("</font>"));
    QCOMPARE(label->textFormat(), Qt::RichText);
    QCOMPARE(label->geometry(), QRect(0, 0, 1000, 80));
    QCOMPARE(label->font().pointSize(), 14);
    QCOMPARE(label->frameShape(), QFrame::Box);
    QCOMPARE(label->lineWidth(), 2);
    // The colours are read from the Inactive and Disabled groups because one set for the active
    // group alone would be lost when the window is not in front.
    QCOMPARE(label->palette().color(QPalette::Inactive, QPalette::Window), QColor(255, 255, 225));
    QCOMPARE(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(255, 204, 102));

    const QPixmap pixmap = banner->iconLabel()->pixmap();
    if (icon < 0) {
        QVERIFY(pixmap.isNull());
    } else {
        QCOMPARE(pixmap.toImage(), styleIcon(QStyle::StandardPixmap(icon)));
    }
    // The icon's label is twice as wide as the pixmap, so a 32-pixel icon gets 64. Without an icon
    // the pixmap is null and the width is 0.
    QCOMPARE(banner->iconLabel()->geometry(), QRect(0, 0, 2 * pixmap.width(), 80));
    // The cross is 40 x 40, 20 pixels from the right edge and centred in the strip: x is 1000 - 20
    // - 40 = 940 and y is (80 - 40) / 2 = 20.
    QCOMPARE(banner->closeButton()->geometry(), QRect(940, 20, 40, 40));
}

void NotifyWidgetTest::closesAfterItsTime_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("information") << 1;
    QTest::newRow("warning") << 2;
    QTest::newRow("error") << 3;
}

void NotifyWidgetTest::closesAfterItsTime()
{
    QFETCH(int, kind);

    QWidget window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Two banners share the window with very different times, to show that the short one's end
    // closes itself and leaves the other alone.
    showBanner(kind, QStringLiteral("long"), 60000, &window);
    showBanner(kind, QStringLiteral("short"), 20, &window);
    QPointer<DNotificationWidget> longBanner = findBanner(&window, QStringLiteral("long"));
    QPointer<DNotificationWidget> shortBanner = findBanner(&window, QStringLiteral("short"));
    QVERIFY(longBanner && shortBanner);
    QVERIFY(shortBanner->isVisible());
    QCOMPARE(shortBanner->geometry(), QRect(0, 620, 1000, 80));
    QVERIFY(shortBanner->textLabel()->text().contains(DNotificationWidget::kindColor(kind)));

    // Spins the event loop until the pointer is null, which needs both the timer's close and the
    // deletion that follows it.
    QTRY_VERIFY(shortBanner.isNull());
    QVERIFY(longBanner);
    QVERIFY(longBanner->isVisible());
    // The window takes the long banner with it; its pending timer goes too.
}

void NotifyWidgetTest::crossClosesBanner()
{
    QWidget window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The 50 ms timer is still pending when the cross is clicked, so it later comes due for a
    // banner that is already gone.
    showErrorNotification(QStringLiteral("crossed"), 50, &window);
    QPointer<DNotificationWidget> banner = findBanner(&window, QStringLiteral("crossed"));
    QVERIFY(banner);
    QVERIFY(banner->isVisible());

    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    // The banner hides at once, but Qt defers the deletion to the event loop, hence the separate
    // wait below.
    QVERIFY(!banner->isVisible());
    QTRY_VERIFY(banner.isNull());

    // The crossed banner's timer ends before this one's: once this banner is
    // gone, that timer has come due and must have found nothing to close.
    showInfoNotification(QStringLiteral("sentinel"), 100, &window);
    QPointer<DNotificationWidget> sentinel = findBanner(&window, QStringLiteral("sentinel"));
    QVERIFY(sentinel);
    QTRY_VERIFY(sentinel.isNull());
}

void NotifyWidgetTest::longTextStaysReadable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");

    const QString cutFile = QStringLiteral(
        "Cannot load /data/instrument/2024-03-07/session-12/sample-plate-04_stitched_overview.tif."
        "<br>TIFFFillStrip: /data/instrument/2024-03-07/session-12/sample-plate-04_stitched_overview.tif: "
        "Read error on strip 1187; got 0 bytes, expected 65536");
    QTest::newRow("short text keeps its size") << QStringLiteral("Cannot load a.tif.") << 14;
    // -1: smaller than 14, at least the smallest readable size.
    QTest::newRow("library message for a cut file") << cutFile << -1;
    // The explicit QString makes repeated() available even where string concatenation yields a
    // QStringBuilder. Four copies cannot fit, so the size stops at its lower limit of 9.
    QTest::newRow("far too long for the strip") << QString(cutFile + QStringLiteral("<br>")).repeated(4) << 9;
}

void NotifyWidgetTest::longTextStaysReadable()
{
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    // The default main window is 640 pixels wide.
    QWidget window;
    window.resize(640, 480);
    auto *banner = new DNotificationWidget(text, DNotificationWidget::Error, &window);
    QLabel *label = banner->textLabel();
    // A positive value is the exact size expected; -1 asks for a size from 9 to 13.
    if (pointSize > 0) {
        QCOMPARE(label->font().pointSize(), pointSize);
    } else {
        QVERIFY(label->font().pointSize() < 14);
        QVERIFY(label->font().pointSize() >= 9);
    }
    // The tooltip carries the whole message, so it can be read even where the strip has no room
    // for it.
    QVERIFY(label->toolTip().contains(text));
    // The frame still runs along the banner's edges, not beside the text.
    QCOMPARE(label->frameRect(), label->rect());

    // Red text shows, but nowhere beside the icon nor from the cross on.
    const QImage image = banner->grab().toImage();
    const QPixmap icon = banner->iconLabel()->pixmap();
    const QRect iconArea = banner->iconLabel()->geometry();
    // The icon is drawn in the middle of its label, which is twice its width. Its rectangle is
    // needed because an error icon may itself be red and must not be taken for text.
    const QRect pixmapArea(iconArea.center() - QPoint(icon.width() / 2, icon.height() / 2), icon.size());
    const int crossLeft = banner->closeButton()->x();
    // Matches the red of the message but neither the pale ground (255, 255, 225) nor the cross
    // (255, 204, 102), whose green values lie well above 140.
    const auto isText = [](QRgb pixel) { return qRed(pixel) > 160 && qGreen(pixel) < 140 && qBlue(pixel) < 140; };
    int textPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!isText(image.pixel(x, y)))
                continue;
            // Fails on red from the cross's left edge on, at x = 580 here, or in the icon's label
            // outside the icon; the extra pixel around the icon allows for rounding.
            if (x >= crossLeft || (iconArea.contains(x, y) && !pixmapArea.adjusted(-1, -1, 1, 1).contains(x, y)))
                QFAIL(qPrintable(QStringLiteral("text at (%1, %2)").arg(x).arg(y)));
            // Counts red right of the icon's label alone, so the icon cannot pass for the message.
            if (x > iconArea.right())
                ++textPixels;
        }
    }
    QVERIFY(textPixels > 0);
}

void NotifyWidgetTest::bannerWithoutParent()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect area = screen->availableGeometry();

    showWarningNotification(QStringLiteral("alone"), 20, nullptr);
    QPointer<DNotificationWidget> banner;
    const auto windows = QApplication::topLevelWidgets();
    // With no parent to search, the banner is picked out of the application's top-level widgets by
    // its class.
    for (QWidget *w : windows) {
        if (auto *b = qobject_cast<DNotificationWidget *>(w))
            banner = b;
    }
    QVERIFY(banner);
    QVERIFY(banner->isWindow());
    QVERIFY(banner->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(banner->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(banner->size(), QSize(640, 80));
    // QRect::bottom() is the last row inside the area, top + height - 1, so a strip of 80 rows
    // ending there starts 79 above it: a bottom of 1079 gives 1000.
    QCOMPARE(banner->pos(), QPoint(area.right() - area.left() - 639, area.bottom() - 79));
    QCOMPARE(banner->closeButton()->geometry(), QRect(580, 20, 40, 40));
    // No parent will delete this banner, so it has to free itself when its time is up.
    QTRY_VERIFY(banner.isNull());
}

void NotifyWidgetTest::pictureButtonReportsEveryButton_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void NotifyWidgetTest::pictureButtonReportsEveryButton()
{
    QFETCH(Qt::MouseButton, button);

    DPictureButton pictureButton;
    pictureButton.resize(40, 40);
    QCOMPARE(pictureButton.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy spy(&pictureButton, &DPictureButton::clicked);
    QTest::mousePress(&pictureButton, button, Qt::NoModifier, QPoint(20, 20));
    // The signal comes with the press; the release below must not add a second one.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QTest::mouseRelease(&pictureButton, button, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(spy.count(), 1);
}

void NotifyWidgetTest::crossPicture()
{
    const QPicture cross = DNotificationWidget::closeCrossPicture(40, 40);
    // Nothing is drawn beyond the 40 x 40 button, which would otherwise cut off part of the
    // circle.
    QVERIFY(QRect(0, 0, 40, 40).contains(cross.boundingRect()));

    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(40, 40);
    auto *button = new DPictureButton(&window);
    button->setGeometry(0, 0, 40, 40);
    button->setPicture(cross);
    // The window is grabbed and not the button, so the black ground shows wherever the picture
    // draws nothing.
    const QImage image = window.grab().toImage();

    QVERIFY(near(image.pixel(20, 3), kCrossColor, 8));   // top of the circle
    QVERIFY(near(image.pixel(3, 20), kCrossColor, 8));   // left of the circle
    QVERIFY(near(image.pixel(20, 19), kCrossColor, 8));  // where the X crosses
    // The tolerance is wider here because antialiasing blends a slanted stroke with the black
    // ground.
    QVERIFY(near(image.pixel(12, 12), kCrossColor, 40)); // on a diagonal
    QVERIFY(near(image.pixel(12, 20), Qt::black, 0));    // between X and circle
    QVERIFY(near(image.pixel(0, 0), Qt::black, 0));      // outside the circle
}

QTEST_MAIN(NotifyWidgetTest)
#include "notifywidget_qtest.moc"
