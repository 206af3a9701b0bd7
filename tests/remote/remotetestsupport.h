#pragma once
// A stand-in wall for the remote's tests: the project's own server and
// parser on a loopback address with a port chosen by the system, recording
// every message the remote sends. Settings live in a temporary folder that
// the tests fill before each window is built.
#include "jxmessageparser.h"
#include "jxmessenger.h"
#include "jxremotewidget.h"
#include "jxserver.h"
#include "notifyWidget.h"
#include "scalebar.h"

#include <QHostAddress>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextDocumentFragment>
#include <QTest>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

namespace remotetest {

constexpr int kWaitMs = 10000;
// Sent by the remote after whatever a test provoked; everything the wall
// receives before it was sent in answer.
const char kMarker[] = "TEST_MARKER";

using Message = std::pair<QString, QVariant>;

inline QSettings remoteSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                     QStringLiteral("OrbanyRemote"));
}

// Replaces the remote's per-user settings by these values.
inline void writeSettings(const QVariantMap &values)
{
    QSettings settings = remoteSettings();
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

class StandInWall
{
public:
    explicit StandInWall(const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")))
        : m_connected(&server, &JXMessenger::connected)
    {
        QObject::connect(&server, &JXMessenger::message, &server,
                         [this](const QString &type, const QVariant &payload) {
                             received.append({type, payload});
                         });
        m_listening = server.listen(address, 0);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return server.listener()->serverPort(); }

    bool waitForClient()
    {
        return m_connected.count() > 0 || m_connected.wait(kWaitMs);
    }

    // Waits until a message of this type arrived; false after the time limit.
    bool waitFor(const QString &type)
    {
        QSignalSpy spy(&server, &JXMessenger::message);
        for (;;) {
            for (const Message &message : std::as_const(received)) {
                if (message.first == type)
                    return true;
            }
            if (!spy.wait(kWaitMs))
                return false;
        }
    }

    QStringList receivedTypes() const
    {
        QStringList types;
        for (const Message &message : received)
            types << message.first;
        return types;
    }

    QVariant lastPayload(const QString &type) const
    {
        for (auto it = received.crbegin(); it != received.crend(); ++it) {
            if (it->first == type)
                return it->second;
        }
        return QVariant();
    }

    JXServer server;
    JXMessageParser parser{&server};
    QList<Message> received;

private:
    QSignalSpy m_connected;
    bool m_listening = false;
};

// Settings for a remote that connects to the wall, merged with `extra`.
inline QVariantMap settingsFor(const StandInWall &wall, const QVariantMap &extra = {})
{
    QVariantMap values{{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("ServerPort"), wall.port()}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// Connects the window to the wall and waits for the thumbnail size that
// every connection asks for; then forgets what the wall received.
inline bool connectWindow(JXRemoteWidget &window, StandInWall &wall)
{
    window.clientConnect();
    if (!wall.waitForClient() || !wall.waitFor(QStringLiteral("THUMB_SIZE_CHANGED")))
        return false;
    wall.received.clear();
    return true;
}

// Lets the wall send what `send` sends (`frames` frames) and returns the
// types that the remote sent in answer, in order.
inline QStringList exchange(JXRemoteWidget &window, StandInWall &wall,
                            const std::function<void(JXMessageParser &)> &send, int frames = 1)
{
    wall.received.clear();
    QSignalSpy applied(&window.client(), &JXMessenger::message);
    send(wall.parser);
    while (applied.count() < frames) {
        if (!applied.wait(kWaitMs))
            return {QStringLiteral("<the remote did not read the wall's messages>")};
    }
    window.parser()->sendGenericMessage(QString::fromLatin1(kMarker), 0);
    if (!wall.waitFor(QString::fromLatin1(kMarker)))
        return {QStringLiteral("<the marker did not arrive>")};
    QStringList types = wall.receivedTypes();
    types.removeAll(QString::fromLatin1(kMarker));
    wall.received.clear();
    return types;
}

// What the remote sent in answer to a local action.
inline QStringList sentBy(JXRemoteWidget &window, StandInWall &wall, const std::function<void()> &action)
{
    wall.received.clear();
    action();
    window.parser()->sendGenericMessage(QString::fromLatin1(kMarker), 0);
    if (!wall.waitFor(QString::fromLatin1(kMarker)))
        return {QStringLiteral("<the marker did not arrive>")};
    QStringList types = wall.receivedTypes();
    types.removeAll(QString::fromLatin1(kMarker));
    return types;
}

inline QStringList bannerTexts(const QWidget &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts << QTextDocumentFragment::fromHtml(banner->textLabel()->text()).toPlainText();
    return texts;
}

inline bool isConnected(JXRemoteWidget &window)
{
    const QTcpSocket *socket = window.client().socket();
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

template <typename T>
T *child(const QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

} // namespace remotetest
