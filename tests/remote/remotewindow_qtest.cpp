// The remote's window against a stand-in wall: the "-connect" argument, a
// first start, restored geometry, connecting (thumbnail size asked, state
// and banners), a port outside the 16-bit range, a wall that already has a
// remote, closing with "CloseWallOnExit", the rotation shortcuts, the menu
// actions and Browse on one computer, across two, and with a file too
// large to send (the file as chosen; the dialog itself is Qt's); the wall
// named once in the connection's banner, and choosers that show their
// entries at the default size.
#include "dconfig.h"
#include "remotetestsupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionComboBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace remotetest;

namespace {

// Object names that enabledSendingControls looks up in the window. Of the fifteen, the slider and
// the three page buttons need more than one page, so a connected window with one page has 15 - 4 =
// 11 of them enabled.
const char *const kSendingControls[] = {"redCombo",    "greenCombo",  "blueCombo",   "yellowCombo",
                                        "magentaCombo", "cyanCombo",  "enhanceCombo", "browseBtn",
                                        "zoomOutBtn",  "zoom11Btn",   "zoomInBtn",   "horizontalSlider",
                                        "pageZeroBtn", "pageMinsBtn", "pagePlusBtn"};

// Returns the enabled ones in table order. A name the window doesn't have is left out just like a
// disabled control, so an empty list alone doesn't show that the controls exist; the count of 11
// in connectingAsksForTheThumbnailSize does that.
QStringList enabledSendingControls(const QWidget &window)
{
    QStringList names;
    for (const char *name : kSendingControls) {
        const QWidget *widget = child<QWidget>(window, name);
        if (widget && widget->isEnabled())
            names << QLatin1String(name);
    }
    return names;
}

// Null when the window has no action with this object name. The name must match letter for letter,
// since it is passed on to findChild.
QAction *action(const QWidget &window, const char *name)
{
    return child<QAction>(window, name);
}

} // namespace

// Qt Test runs the private slots in declaration order: initTestCase once, init before every test
// and every data row, and a slot ending in _data before the test it supplies with rows. The tests
// share only the temporary folder and the settings file in it.
class RemoteWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void connectArgument_data();
    void connectArgument();
    void firstStart();
    void geometryIsRestored();
    void connectingAsksForTheThumbnailSize();
    void connectedBannerNamesTheWallOnce_data();
    void connectedBannerNamesTheWallOnce();
    void choosersShowTheirEntriesAtTheDefaultSize();
    void portOutsideRangeMakesNoAttempt_data();
    void portOutsideRangeMakesNoAttempt();
    void refusedConnectionIsReported();
    void wallWithARemoteAlready();
    void closingSendsCloseWall_data();
    void closingSendsCloseWall();
    void rotationShortcutsOnlyWhileConnected();
    void menuActionsSend_data();
    void menuActionsSend();
    void moreChannelsLink();
    void browseOnOneComputerSendsThePath();
    void browseAcrossComputersSendsTheFile();
    void browseOfAnUnsendableFile();

private:
    // Holds the settings and the image files of the tests. The folder is removed when the test
    // object is destroyed, so it outlives every window.
    QTemporaryDir m_dir;
};

// Sends all settings to the temporary folder, so that a run neither reads nor changes those of the
// user. It has to come before the first QSettings is built, because setPath doesn't affect objects
// that exist already. A failed check here keeps the tests from running.
void RemoteWindowTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
    QVERIFY2(!QFile::exists(applicationDir() + QStringLiteral("/jxremote.ini")),
             "a defaults file beside the test would change every default");
}

void RemoteWindowTest::init()
{
    // A window stores its geometry when it is destroyed, as geometryIsRestored shows. Without this
    // clearing, firstStart could find the size left by another test instead of 640 by 480.
    writeSettings({});
}

// The rows pin down an exact match of a whole argument, at any position in the list and with
// letter case respected.
void RemoteWindowTest::connectArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("connects");
    QTest::newRow("alone") << QStringList{"-connect"} << true;
    QTest::newRow("among others") << QStringList{"x.tif", "-connect", "-fs"} << true;
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("other letter case") << QStringList{"-Connect"} << false;
    QTest::newRow("two dashes") << QStringList{"--connect"} << false;
    QTest::newRow("longer word") << QStringList{"-connected"} << false;
}

void RemoteWindowTest::connectArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, connects);
    QCOMPARE(JXRemoteWidget::connectRequested(arguments), connects);
}

void RemoteWindowTest::firstStart()
{
    JXRemoteWidget window;
    QCOMPARE(window.size(), QSize(640, 480));
    QCOMPARE(window.windowTitle(), QStringLiteral("Orbany Remote"));
    QCOMPARE(window.objectName(), QStringLiteral("RemoteWidget"));
    QCOMPARE(enabledSendingControls(window), QStringList());
    QVERIFY(action(window, "actionConnect")->isEnabled());
    QVERIFY(!action(window, "actionDisconnect")->isEnabled());
    // The window is never shown here, so isVisible() would be false for every child. isHidden()
    // tells whether the block itself was hidden and wouldn't appear along with the window.
    QVERIFY(child<QWidget>(window, "exChannelsWidget")->isHidden());
    QVERIFY(!window.scaleBar()->isVisible());
    QVERIFY(!window.progressCircle());
    // Plain text shows markup in a status message as typed characters. QLabel's default, AutoText,
    // would interpret it.
    QCOMPARE(window.statusLabel()->textFormat(), Qt::PlainText);

    QStringList menus;
    for (const QAction *entry : window.menuBar()->actions())
        menus << entry->text();
    // The parentheses around the list keep the preprocessor from taking its commas as separators
    // of macro arguments.
    QCOMPARE(menus, (QStringList{"Wall", "View", "Modify", "Help"}));
    QCOMPARE(action(window, "actionRotate_Right")->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    // These two starting states decide what menuActionsSend expects: the first trigger turns the
    // scale bar off and the meta-data on.
    QVERIFY(action(window, "actionShowScaleBar")->isChecked());
    QVERIFY(!action(window, "actionShowMetaData")->isChecked());
    QCOMPARE(JXRemoteWidget::helpUrl(),
             QUrl::fromLocalFile(applicationDir() + QStringLiteral("/doc/orbany_remote.html")));
}

// The inner block destroys the first window, which must save its geometry by then, and the second
// window reads it while being built. Position and size differ from the defaults, so the defaults
// can't make the test pass.
void RemoteWindowTest::geometryIsRestored()
{
    {
        JXRemoteWidget window;
        window.move(40, 30);
        window.resize(700, 600);
    }
    JXRemoteWidget again;
    QCOMPARE(again.pos(), QPoint(40, 30));
    QCOMPARE(again.size(), QSize(700, 600));
}

void RemoteWindowTest::connectingAsksForTheThumbnailSize()
{
    StandInWall wall;
    QVERIFY(wall.isListening());
    writeSettings(settingsFor(wall));
    JXRemoteWidget window;
    window.show();
    // The thumbnail label has its final size only after the layout ran. Connecting earlier could
    // report a size that no longer equals the one compared below.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.clientConnect();
    QVERIFY(bannerTexts(window).contains(QStringLiteral("Attempting connection to 127.0.0.1:%1").arg(wall.port())));
    QVERIFY(wall.waitForClient());
    QVERIFY(wall.waitFor(QStringLiteral("THUMB_SIZE_CHANGED")));
    // Exactly one message may follow a connection, so a second request for the size would fail
    // here as well.
    QCOMPARE(wall.receivedTypes(), QStringList{"THUMB_SIZE_CHANGED"});
    const QSize labelSize = child<QWidget>(window, "thumbLabel")->size();
    QCOMPARE(wall.lastPayload(QStringLiteral("THUMB_SIZE_CHANGED")).toSize(), labelSize);
    QCOMPARE(window.requestedThumbSize(), labelSize);

    QVERIFY(!action(window, "actionConnect")->isEnabled());
    QVERIFY(action(window, "actionDisconnect")->isEnabled());
    // One page: the page controls stay off.
    QCOMPARE(enabledSendingControls(window).size(), 11);
    // Named by its address, the wall is named once.
    const QString connectedText = QStringLiteral("Connected to 127.0.0.1:%1").arg(wall.port());
    QVERIFY2(bannerTexts(window).contains(connectedText), qPrintable(bannerTexts(window).join('|')));

    // Resizing asks the wall for nothing.
    QCOMPARE(sentBy(window, wall, [&] { window.resize(window.size() + QSize(50, 50)); }), QStringList());

    // The spy is set up before the action, and its count is looked at first, because the signal
    // may come while trigger() is still running. wait() only notices signals emitted after it was
    // called.
    QSignalSpy gone(&window.client(), &JXMessenger::disconnected);
    action(window, "actionDisconnect")->trigger();
    QVERIFY(gone.count() > 0 || gone.wait(kWaitMs));
    QCOMPARE(enabledSendingControls(window), QStringList());
    QVERIFY(action(window, "actionConnect")->isEnabled());
    QVERIFY(bannerTexts(window).contains(QStringLiteral("Disconnected...")));
}

// The banner column keeps %1 open, as the system picks the port only when the wall starts
// listening. A wall given by name shows the name and the address it resolved to.
void RemoteWindowTest::connectedBannerNamesTheWallOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("banner"); // %1: the port
    QTest::newRow("by address") << "127.0.0.1"
                                << "Connected to 127.0.0.1:%1";
    QTest::newRow("by name") << "localhost"
                             << "Connected to localhost (127.0.0.1:%1)";
}

void RemoteWindowTest::connectedBannerNamesTheWallOnce()
{
    QFETCH(QString, host);
    QFETCH(QString, banner);
    StandInWall wall;
    QVERIFY(wall.isListening());
    // The extra entry replaces the ServerName that settingsFor puts in by default, while the port
    // stays that of the wall.
    writeSettings(settingsFor(wall, {{QStringLiteral("ServerName"), host}}));
    JXRemoteWidget window;
    QSignalSpy connected(&window.client(), &JXMessenger::connected);
    window.clientConnect();
    QVERIFY(connected.wait(kWaitMs));
    const QString expected = banner.arg(wall.port());
    QVERIFY2(bannerTexts(window).contains(expected), qPrintable(bannerTexts(window).join('|')));
}

// Fills the choosers through the window's own slots, so no wall is needed, and then selects every
// entry in turn to compare its text width with the room the style leaves for it.
void RemoteWindowTest::choosersShowTheirEntriesAtTheDefaultSize()
{
    JXRemoteWidget window;
    // Channel names as a microscope's file gives them, and the wall's
    // enhancements.
    window.nmChannelsListChanged({"Hide", "ch 1 (Alexa Fluor 488)", "ch 2 (Alexa Fluor 546)", "ch 3 (Hoechst 33342)"});
    window.nmEnhancementListChanged({"None", "Stretch by Min/Max", "Stretch with tolerance", "Equalize"});
    // Called before show(), so that the extra channel block, hidden at first start, is part of the
    // layout when the choosers are measured.
    window.onExtChannels();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Long entries must not push the window wider than its default of 640 pixels, or the
    // measurements below would be made with more room than a user gets.
    QCOMPARE(window.width(), 640);

    const auto choosers = window.findChildren<QComboBox *>();
    // Six colour choosers and the one for enhancements. The count keeps the loop from passing
    // because a chooser wasn't found.
    QCOMPARE(choosers.size(), 7);
    for (QComboBox *chooser : choosers) {
        for (int i = 0; i < chooser->count(); ++i) {
            chooser->setCurrentIndex(i);
            QStyleOptionComboBox option;
            // initFrom copies only what all widgets share, such as rectangle, font metrics and
            // state, so the text is set separately. The edit field asked for next is the chooser
            // without its frame and arrow.
            option.initFrom(chooser);
            option.currentText = chooser->currentText();
            const QRect field =
                chooser->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, chooser);
            const int needed = chooser->fontMetrics().horizontalAdvance(chooser->currentText());
            QVERIFY2(needed <= field.width(), qPrintable(QStringLiteral("%1: \"%2\" needs %3 pixels, has %4")
                                                             .arg(chooser->objectName(), chooser->currentText())
                                                             .arg(needed)
                                                             .arg(field.width())));
        }
    }
    // The thumbnail keeps most of its room.
    QVERIFY(child<QWidget>(window, "thumbLabel")->width() >= 250);
}

// Reduced to 16 bits, 70000 becomes 70000 - 65536 = 4464, 65536 becomes 0 and -1 becomes 65535, so
// a check made after such a conversion would let some of them through. The text row has no numeric
// value at all.
void RemoteWindowTest::portOutsideRangeMakesNoAttempt_data()
{
    QTest::addColumn<QVariant>("port");
    QTest::newRow("0") << QVariant(0);
    QTest::newRow("-1") << QVariant(-1);
    QTest::newRow("65536") << QVariant(65536);
    QTest::newRow("70000, 4464 once wrapped") << QVariant(70000);
    QTest::newRow("not a number") << QVariant(QStringLiteral("wall"));
}

void RemoteWindowTest::portOutsideRangeMakesNoAttempt()
{
    QFETCH(QVariant, port);
    writeSettings({{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("ServerPort"), port}});
    JXRemoteWidget window;
    window.clientConnect();
    // No event loop has run since clientConnect(), and connectToHost() would have left this state
    // at once, so there is no need to wait before checking that nothing was attempted.
    QCOMPARE(window.client().socket()->state(), QAbstractSocket::UnconnectedState);
    const QStringList banners = bannerTexts(window);
    // A single banner means that the one about an attempted connection didn't appear. It quotes
    // the setting as it was written, so the last row must show "wall" and not 0.
    QCOMPARE(banners.size(), 1);
    QVERIFY2(banners.first().contains(QStringLiteral("\"ServerPort\" is %1").arg(port.toString())),
             qPrintable(banners.first()));
    QVERIFY(action(window, "actionConnect")->isEnabled());
}

void RemoteWindowTest::refusedConnectionIsReported()
{
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, so nothing listens there when the window tries to connect.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    writeSettings({{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("ServerPort"), port}});
    JXRemoteWidget window;
    QSignalSpy failed(&window.client(), &JXMessenger::error);
    window.clientConnect();
    QVERIFY(failed.wait(kWaitMs));
    bool reported = false;
    // Only the start of the banner is compared, as the rest depends on the error text of the
    // platform.
    for (const QString &text : bannerTexts(window))
        reported = reported || text.startsWith(QStringLiteral("Network error: "));
    QVERIFY2(reported, qPrintable(bannerTexts(window).join('|')));
    QCOMPARE(enabledSendingControls(window), QStringList());
}

// A plain socket takes the wall's place first. The window's connection is then accepted and
// dropped again, so the window must report both steps and return to its disconnected state.
void RemoteWindowTest::wallWithARemoteAlready()
{
    StandInWall wall;
    QTcpSocket first;
    first.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), wall.port());
    QVERIFY(first.waitForConnected(kWaitMs));
    // waitForConnected() only proves that the system completed the connection. Waiting for the
    // wall as well makes sure that its server took this client before the window comes second.
    QVERIFY(wall.waitForClient());

    writeSettings(settingsFor(wall));
    JXRemoteWidget window;
    QSignalSpy gone(&window.client(), &JXMessenger::disconnected);
    window.clientConnect();
    QVERIFY(gone.wait(kWaitMs));
    const QStringList banners = bannerTexts(window);
    int connectedAt = -1;
    for (int i = 0; i < banners.size(); ++i) {
        if (banners[i].startsWith(QStringLiteral("Connected to ")))
            connectedAt = i;
    }
    QVERIFY2(connectedAt >= 0, qPrintable(banners.join('|')));
    // The search starts at the last "Connected to" banner, so a "Disconnected..." before it
    // doesn't count, and -1 for none fails too. This relies on the order in which findChildren
    // returns the banners.
    QVERIFY(banners.indexOf(QStringLiteral("Disconnected..."), connectedAt) > connectedAt);
    QCOMPARE(enabledSendingControls(window), QStringList());
    QVERIFY(action(window, "actionConnect")->isEnabled());
    // The wall has to drop the newcomer and keep the remote it already had.
    QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
}

void RemoteWindowTest::closingSendsCloseWall_data()
{
    QTest::addColumn<QVariant>("closeWallOnExit");
    QTest::addColumn<int>("frames");
    QTest::newRow("CloseWallOnExit") << QVariant(true) << 1;
    // An invalid QVariant leaves the key out of the settings, so this row tests the built-in
    // default and not a stored false.
    QTest::newRow("default") << QVariant() << 0;
}

void RemoteWindowTest::closingSendsCloseWall()
{
    QFETCH(QVariant, closeWallOnExit);
    QFETCH(int, frames);
    StandInWall wall;
    QVariantMap extra;
    if (closeWallOnExit.isValid())
        extra.insert(QStringLiteral("CloseWallOnExit"), closeWallOnExit);
    writeSettings(settingsFor(wall, extra));
    JXRemoteWidget window;
    window.show();
    QVERIFY(connectWindow(window, wall));

    // The marker is sent after close() returned, so the connection has to outlast the closing of
    // the window. It travels behind CLOSE_WALL on the same stream, which shows that everything
    // sent on closing has arrived.
    QStringList sent = sentBy(window, wall, [&] { QVERIFY(window.close()); });
    QCOMPARE(sent.count(QStringLiteral("CLOSE_WALL")), frames);
    // Together with the count above, this rules out messages of any other type: one of one, or
    // none at all.
    QCOMPARE(sent.size(), frames);
}

void RemoteWindowTest::rotationShortcutsOnlyWhileConnected()
{
    StandInWall wall;
    writeSettings(settingsFor(wall));
    JXRemoteWidget window;
    window.show();
    window.activateWindow();
    // Shortcuts fire only in the active window, so key presses sent before activation could be
    // lost.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const QList<std::pair<Qt::Key, QString>> keys{{Qt::Key_R, QStringLiteral("TRIG_ROT_RIGHT")},
                                                  {Qt::Key_L, QStringLiteral("TRIG_ROT_LEFT")},
                                                  {Qt::Key_I, QStringLiteral("TRIG_ROT_180")}};
    QSignalSpy rotated(action(window, "actionRotate_Right"), &QAction::triggered);
    // Disconnected: the frames are dropped, and none turns up once connected.
    for (const auto &[key, type] : keys)
        QTest::keyClick(&window, key, Qt::ControlModifier);
    // Ctrl+R is the only one of the three keys that belongs to this action. One trigger while
    // disconnected shows that the shortcut itself works and that the message is dropped later, on
    // its way out.
    QCOMPARE(rotated.count(), 1);
    // connectWindow isn't used here because it clears the received messages, and these have to be
    // checked for rotations kept from before the connection.
    window.clientConnect();
    QVERIFY(wall.waitFor(QStringLiteral("THUMB_SIZE_CHANGED")));
    QCOMPARE(wall.receivedTypes(), QStringList{"THUMB_SIZE_CHANGED"});

    QStringList expected;
    for (const auto &[key, type] : keys)
        expected << type;
    QCOMPARE(sentBy(window, wall,
                    [&] {
                        for (const auto &[key, type] : keys)
                            QTest::keyClick(&window, key, Qt::ControlModifier);
                    }),
             expected);
}

// An invalid payload stands for a message sent without one. The two switches send their new state,
// hence true for meta-data, which starts unchecked, and false for the scale bar, which starts
// checked.
void RemoteWindowTest::menuActionsSend_data()
{
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("payload");
    QTest::newRow("full virtual screen") << "actionFullVirtualScreen" << "FULL_VIRTUAL_SCR" << QVariant();
    QTest::newRow("show meta-data") << "actionShowMetaData" << "SHOW_METADATA" << QVariant(true);
    QTest::newRow("show scale bar") << "actionShowScaleBar" << "SHOW_SCALEBAR" << QVariant(false);
    QTest::newRow("smooth zoom") << "actionUse_Smooth_Zoom" << "TRIG_SMOOTH_ZOOM" << QVariant();
    QTest::newRow("dynamic enhancement") << "actionUse_Dynamic_Enhancement" << "TRIG_DYN_ENHANCE" << QVariant();
    QTest::newRow("project max") << "actionProject_all_planes_by_maximum_intesity" << "TRIG_PROJECT_MAX"
                                 << QVariant();
    QTest::newRow("project min") << "actionProject_all_planes_by_minimum_intesity" << "TRIG_PROJECT_MIN"
                                 << QVariant();
}

void RemoteWindowTest::menuActionsSend()
{
    QFETCH(QString, actionName);
    QFETCH(QString, type);
    QFETCH(QVariant, payload);
    StandInWall wall;
    writeSettings(settingsFor(wall));
    JXRemoteWidget window;
    window.show();
    QVERIFY(connectWindow(window, wall));
    QAction *entry = action(window, qPrintable(actionName));
    QVERIFY(entry);
    QCOMPARE(sentBy(window, wall, [&] { entry->trigger(); }), QStringList{type});
    // sentBy leaves the received messages in place, so the payload can still be read. The
    // comparison before it matters, because lastPayload also returns an invalid QVariant when no
    // such message came.
    QCOMPARE(wall.lastPayload(type), payload);
}

// Emits the label's signal directly instead of clicking on the link. The window must be shown,
// since isVisible() is true only when all parents are visible too.
void RemoteWindowTest::moreChannelsLink()
{
    JXRemoteWidget window;
    window.show();
    auto *link = child<QLabel>(window, "moreChannelsLabel");
    auto *block = child<QWidget>(window, "exChannelsWidget");
    emit link->linkActivated(QStringLiteral("#"));
    QVERIFY(block->isVisible());
    QCOMPARE(link->text(), QStringLiteral("<a href=\"#\">less...</a>"));
    emit link->linkActivated(QStringLiteral("#"));
    QVERIFY(!block->isVisible());
    QCOMPARE(link->text(), QStringLiteral("<a href=\"#\">more...</a>"));
}

void RemoteWindowTest::browseOnOneComputerSendsThePath()
{
    StandInWall wall;
    writeSettings(settingsFor(wall, {{QStringLiteral("ServerName"), QStringLiteral("localhost")}}));
    JXRemoteWidget window;
    window.show();
    QVERIFY(connectWindow(window, wall));
    QTcpSocket *socket = window.client().socket();
    // The wall listens on this IPv4 address alone, so "localhost" has to end up there. Equal
    // addresses at both ends are the condition under which the path is sent instead of the file's
    // content.
    QCOMPARE(socket->localAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(socket->peerAddress(), QHostAddress(QStringLiteral("127.0.0.1")));

    const QString path = m_dir.filePath("cells.tif");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not read by the remote");
    file.close();
    // Calling sendImageFile directly takes the place of choosing the file in the dialog.
    QCOMPARE(sentBy(window, wall, [&] { window.sendImageFile(path); }),
             QStringList{"LOCAL_FILE_NAME"});
    QCOMPARE(wall.lastPayload(QStringLiteral("LOCAL_FILE_NAME")).toString(), path);
    QCOMPARE(child<QLineEdit>(window, "fileEdit")->text(), path);
    QCOMPARE(window.settings()->getPath(QStringLiteral("ImagePath")), path);
}

void RemoteWindowTest::browseAcrossComputersSendsTheFile()
{
    StandInWall wall(QHostAddress(QStringLiteral("127.0.0.2")));
    if (!wall.isListening())
        QSKIP("127.0.0.2 is not a loopback address here");
    writeSettings(settingsFor(wall, {{QStringLiteral("ServerName"), QStringLiteral("127.0.0.2")}}));
    JXRemoteWidget window;
    window.show();
    QVERIFY(connectWindow(window, wall));
    QTcpSocket *socket = window.client().socket();
    QVERIFY(socket->localAddress() != socket->peerAddress());

    const QString path = m_dir.filePath("sent.bmp");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("BM content");
    file.close();
    // Watches the wall's parser, which splits the received frame into name and content; the list
    // of received messages only gives the type.
    QSignalSpy blob(&wall.parser, &JXMessageParser::fileBlob);
    QCOMPARE(sentBy(window, wall, [&] { window.sendImageFile(path); }), QStringList{"IMAGE_FILE"});
    QCOMPARE(blob.count(), 1);
    // The name travels without its folder, while the line edit in the window keeps the full path.
    QCOMPARE(blob.first().at(0).toString(), QStringLiteral("sent.bmp"));
    QCOMPARE(blob.first().at(1).toByteArray(), QByteArray("BM content"));
    QCOMPARE(child<QLineEdit>(window, "fileEdit")->text(), path);
}

void RemoteWindowTest::browseOfAnUnsendableFile()
{
    StandInWall wall(QHostAddress(QStringLiteral("127.0.0.2")));
    if (!wall.isListening())
        QSKIP("127.0.0.2 is not a loopback address here");
    writeSettings(settingsFor(wall, {{QStringLiteral("ServerName"), QStringLiteral("127.0.0.2")}}));
    JXRemoteWidget window;
    window.show();
    QVERIFY(connectWindow(window, wall));

    // Sparse: larger than one frame may be, without taking the disk.
    const QString path = m_dir.filePath("huge.raw");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 1 << 31 is 2147483648 bytes, one more than a signed 32-bit length can hold. The shift is
    // done in 64 bits because the value doesn't fit an int.
    QVERIFY(file.resize(qint64(1) << 31));
    file.close();
    // An empty list also means that the marker arrived, so no part of a frame was left on the
    // stream to confuse the wall's parser.
    QCOMPARE(sentBy(window, wall, [&] { window.sendImageFile(path); }), QStringList());
    QVERIFY2(bannerTexts(window).contains(QStringLiteral("Cannot send %1.").arg(path)),
             qPrintable(bannerTexts(window).join('|')));
    // The choice is shown and remembered even though the file couldn't be sent.
    QCOMPARE(child<QLineEdit>(window, "fileEdit")->text(), path);
    QCOMPARE(window.settings()->getPath(QStringLiteral("ImagePath")), path);
    QVERIFY(isConnected(window));
}

// Creates the QApplication that widgets need and runs the test class. As that class is declared in
// this source file, the output of moc has to be included after it.
QTEST_MAIN(RemoteWindowTest)
#include "remotewindow_qtest.moc"
