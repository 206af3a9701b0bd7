// Fuzz entry point of the remote's window on the wall's messages. The input
// is the byte stream a wall would send: protocol frames one after another.
// The frames are read as the remote's connection reads them, judged by its
// client (frames longer than a wall sends refused, the metadata's text kept
// up to a limit, lowered here so that inputs reach it), and every frame that
// decodes is handed to one remote window; the first frame refused or not
// decoded ends the input, as it ends a connection. The window acts as
// connected (its thumbnail size asked for), and is painted at the end so the
// state it took is drawn as well.
//
// Runs on Qt's offscreen platform; the window's settings go to a temporary
// folder, and ask for the scale bar over the thumbnail, so that the pixel
// sizes a wall sends are drawn too.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>

#include "jxframecodec.h"
#include "jxframereader.h"
#include "jxremotewidget.h"

namespace {

// Frames handled per input: enough for a burst and its answers.
constexpr int kMaxFrames = 64;
// UTF-16 units of the metadata's text kept.
constexpr qint64 kMetadataLimit = 4096;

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

    window.client().setMetadataLimit(kMetadataLimit);
    QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer stream(&input);
    stream.open(QIODevice::ReadOnly);
    JXFrameReader reader(&window.client());
    int frames = 0;
    for (; frames < kMaxFrames; ++frames) {
        if (reader.read(&stream) != JXFrameReader::Result::Frame)
            break;
        qint64 dropped = 0;
        const QByteArray body = reader.takeBody(&dropped);
        QString type;
        QVariant payload;
        if (!JXFrameCodec::decodeTakenBody(body, dropped, &type, &payload))
            break;
        emit window.client().message(type, payload);
    }
    const qint64 at = stream.pos();
    window.grab();
    if (qEnvironmentVariableIsSet("KOV_FUZZ_VERBOSE"))
        fprintf(stderr, "fuzz_remote: %d frames applied, %lld of %lld bytes\n", frames,
                static_cast<long long>(at), static_cast<long long>(input.size()));
    return 0;
}
