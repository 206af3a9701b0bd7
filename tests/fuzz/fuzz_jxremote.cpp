// Fuzz entry point of the remote's window on the wall's messages. The input
// is the byte stream a wall would send: protocol frames one after another.
// Every frame that decodes is handed to one remote window as its connection
// hands it over; the first frame that does not decode ends the input, as it
// ends a connection. The window acts as connected (its thumbnail size asked
// for), and is painted at the end so the state it took is drawn as well.
//
// Runs on Qt's offscreen platform; the window's settings go to a temporary
// folder, and ask for the scale bar over the thumbnail, so that the pixel
// sizes a wall sends are drawn too.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <QApplication>
#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include "jxframecodec.h"
#include "jxremotewidget.h"

namespace {

// Frames handled per input: enough for a burst and its answers.
constexpr int kMaxFrames = 64;

QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_remote";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *created = new QApplication(argc, argv);
        static QTemporaryDir settings;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
        QSettings(settings.filePath(QStringLiteral("Kelvanor/OrbanyRemote.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("ShowScaleBar"), true);
        return created;
    }();
    return *app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    JXRemoteWidget window;
    window.resize(640, 480);
    window.show();
    // As a connection would: the thumbnail size is asked for, the controls
    // are on. Nothing leaves, since no socket is connected.
    window.onClientConnected();

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype at = 0;
    int frames = 0;
    for (; frames < kMaxFrames && input.size() - at >= JXFrameCodec::kPrefixSize; ++frames) {
        const qint32 length = qFromBigEndian<qint32>(input.constData() + at);
        at += JXFrameCodec::kPrefixSize;
        if (length <= 0 || length > input.size() - at)
            break;
        QString type;
        QVariant payload;
        if (!JXFrameCodec::decodeBody(input.mid(at, length), &type, &payload))
            break;
        at += length;
        emit window.client().message(type, payload);
    }
    window.grab();
    if (qEnvironmentVariableIsSet("KOV_FUZZ_VERBOSE"))
        fprintf(stderr, "fuzz_remote: %d frames applied, %lld of %lld bytes\n", frames,
                static_cast<long long>(at), static_cast<long long>(input.size()));
    return 0;
}
