// Serving the remote: the server's start and stop, the banners about the
// connection, the image state reported to a remote, and what the wall does
// with each of the remote's requests.
//
// Everything the remote sends is outside input. Each request is checked
// before anything is applied; one that fails is dropped with one warning
// line, nothing is applied, nothing is answered and the connection stays.
// Values that would be harmless but wrong (a channel the image lacks, a
// generator past the list) are refused rather than passed on, because the
// manager's setters quietly turn them into something else (a hidden colour).
//
// Positions from the remote are level-0 image pixels; a finite one is
// clamped to the image before it is converted, so no conversion sees a value
// that does not fit an int.
#include "tileviewer.h"

#include "controlsWidget.h"
#include "dconfig.h"
#include "notifyWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

namespace {

const char kPixelSizeUnit[] = "um";
// How many "<base>-<n>" names a file sent by the remote may try before the
// folder counts as full.
constexpr int kMaxNameAttempts = 10000;
constexpr int kMaxPort = 65535;

void dropRequest(const char *type, const QString &why)
{
    qWarning("TileViewer: remote \"%s\" dropped: %s", type, qPrintable(why));
}

// The name a file from the remote is stored under: its last path component,
// refused when it is empty, "." or "..", hidden (a leading dot would let the
// peer plant configuration files in a home folder), or holds a NUL (the file
// would be created under the name cut at it).
QString plainFileName(const QString &name)
{
    const QString plain = QFileInfo(name).fileName();
    if (plain.isEmpty() || plain.startsWith(QLatin1Char('.')) || plain.contains(QChar(0)))
        return QString();
    return plain;
}

// "<base>-<n>.<completeSuffix>", or "<base>-<n>" without a suffix.
QString numberedName(const QString &plain, int n)
{
    const QFileInfo info(plain);
    const QString suffix = info.completeSuffix();
    const QString numbered = info.baseName() + QLatin1Char('-') + QString::number(n);
    return suffix.isEmpty() ? numbered : numbered + QLatin1Char('.') + suffix;
}

} // namespace

void TileViewer::connectMessageParser()
{
    JXMessageParser *p = m_parser.get();
    connect(&m_server, &JXServer::connected, this, &TileViewer::onClientConnected);
    connect(&m_server, &JXServer::disconnected, this, &TileViewer::onClientDisconnected);

    connect(p, &JXMessageParser::localFileName, this, &TileViewer::nmLocalFileName);
    connect(p, &JXMessageParser::scaleChanged, this, &TileViewer::nmScaleChanged);
    connect(p, &JXMessageParser::redChanged, this, &TileViewer::nmRedChanged);
    connect(p, &JXMessageParser::greenChanged, this, &TileViewer::nmGreenChanged);
    connect(p, &JXMessageParser::blueChanged, this, &TileViewer::nmBlueChanged);
    connect(p, &JXMessageParser::yellowChanged, this, &TileViewer::nmYellowChanged);
    connect(p, &JXMessageParser::magentaChanged, this, &TileViewer::nmMagentaChanged);
    connect(p, &JXMessageParser::cyanChanged, this, &TileViewer::nmCyanChanged);
    connect(p, &JXMessageParser::viewChanChanged, this, &TileViewer::nmViewChanChanged);
    connect(p, &JXMessageParser::viewChannelsChanged, this, &TileViewer::nmViewChannelsChanged);
    connect(p, &JXMessageParser::enhancementChanged, this, &TileViewer::nmEnhancementChanged);
    connect(p, &JXMessageParser::pageChanged, this, &TileViewer::nmPageChanged);
    connect(p, &JXMessageParser::thumbSizeChanged, this, &TileViewer::nmThumbSizeChanged);
    connect(p, &JXMessageParser::positionChanged, this, &TileViewer::nmPositionChanged);
    connect(p, &JXMessageParser::fullVirtualScreen, this, &TileViewer::nmFullVirtualScreen);
    connect(p, &JXMessageParser::closeWall, this, &TileViewer::nmCloseWall);
    connect(p, &JXMessageParser::cursorPositionChanged, this, &TileViewer::nmCursorPosition);
    connect(p, &JXMessageParser::showScaleBarChanged, this, &TileViewer::nmShowScaleBar);
    connect(p, &JXMessageParser::showMetadataChanged, this, &TileViewer::nmShowMetadata);
    connect(p, &JXMessageParser::rotateRight, this, &TileViewer::onRotate90);
    connect(p, &JXMessageParser::rotateLeft, this, &TileViewer::onRotate270);
    connect(p, &JXMessageParser::rotate180, this, &TileViewer::onRotate180);
    connect(p, &JXMessageParser::trigSmoothZoom, this, &TileViewer::trigSmoothZoom);
    connect(p, &JXMessageParser::trigDynEnhance, this, &TileViewer::trigDynamicEnhancement);
    connect(p, &JXMessageParser::zoomIn, this, &TileViewer::nmZoomIn);
    connect(p, &JXMessageParser::zoomOut, this, &TileViewer::nmZoomOut);
    connect(p, &JXMessageParser::projectMax, this, &TileViewer::onProjectMax);
    connect(p, &JXMessageParser::projectMin, this, &TileViewer::onProjectMin);
    connect(p, &JXMessageParser::fileBlob, this, &TileViewer::nmFileBlob);
}

void TileViewer::serverStart()
{
    if (m_server.listener()->isListening())
        return;
    bool isNumber = false;
    const int port = setting(QStringLiteral("ServerPort")).toInt(&isNumber);
    if (!isNumber || port < 0 || port > kMaxPort) {
        operationMessage(MsgWarning, tr("Unable to start the server: %1.")
                                         .arg(tr("port %1 outside 0..%2")
                                                  .arg(setting(QStringLiteral("ServerPort")).toString())
                                                  .arg(kMaxPort)
                                                  .toHtmlEscaped()));
        return;
    }
    const QVariant fileLimit = setting(QStringLiteral("MaxImageFileSize"));
    bool limitIsNumber = false;
    const qint64 limit = fileLimit.toLongLong(&limitIsNumber);
    if (!limitIsNumber || limit < 0) {
        qWarning("TileViewer: \"MaxImageFileSize\" is \"%s\", not a size in bytes; files up to %lld bytes are taken",
                 qPrintable(fileLimit.toString()), static_cast<long long>(JXServer::kDefaultImageFileLimit));
    }
    m_server.setImageFileLimit(limitIsNumber && limit >= 0 ? limit : JXServer::kDefaultImageFileLimit);
    // Qt's Any is dual-stack; the wall serves every IPv4 address.
    if (!m_server.listen(QHostAddress::AnyIPv4, quint16(port))) {
        operationMessage(MsgWarning,
                         tr("Unable to start the server: %1.").arg(m_server.listener()->errorString().toHtmlEscaped()));
        return;
    }
    m_serverStartAct->setEnabled(false);
    m_serverStopAct->setEnabled(true);
    // With port 0 the port the system chose, which a remote must be told.
    operationMessage(MsgInformation, tr("Server started on port: %1").arg(m_server.listener()->serverPort()));
}

void TileViewer::serverStop()
{
    m_server.close();
    m_serverStartAct->setEnabled(true);
    m_serverStopAct->setEnabled(false);
    operationMessage(MsgInformation, tr("Server stoped..."));
}

void TileViewer::serverDisconnect()
{
    m_server.abortConnection();
}

void TileViewer::onClientConnected()
{
    m_serverDisconnectAct->setEnabled(true);
    const QTcpSocket *socket = m_server.socket();
    if (socket) {
        const QString who = socket->peerName() + QLatin1Char(' ') + socket->peerAddress().toString()
                            + tr(":%1").arg(socket->peerPort());
        operationMessage(MsgInformation, tr("Connected client from: ") + who.toHtmlEscaped());
    }
    // The switches first: the image report ends what a connection is told.
    reportViewOptions();
    reportImageInfo();
}

void TileViewer::onClientDisconnected()
{
    m_serverDisconnectAct->setEnabled(false);
    operationMessage(MsgInformation, tr("Client disconnected..."));
}

void TileViewer::reportImageInfo()
{
    if (!m_server.isConnected())
        return;
    m_parser->sendChannelsListChanged(m_imageManager.channelNames());
    reportChannels();
    m_parser->sendEnhancementListChanged(m_imageManager.enhancementNames());
    m_parser->sendEnhancementChanged(m_imageManager.currentGenerator);
    m_parser->sendMetadataChanged(m_imageManager.metadataText());
    m_parser->sendNumPagesChanged(m_imageManager.numPages);
    m_parser->sendImageSizeChanged(levelZeroSize(m_imageManager));
    m_parser->sendImageInfoText(imageInfoLine());
    if (!m_imageManager.isPixelSizeUnknown()) {
        m_parser->sendPhysPixelSizeX(m_imageManager.pixelSizeX(1));
        m_parser->sendPhysPixelSizeUnit(QLatin1String(kPixelSizeUnit));
    }
}

void TileViewer::reportChannels()
{
    // All six: a new channel list leaves the remote's extra colours hidden,
    // whatever the wall shows in them.
    m_parser->sendRedChanged(m_imageManager.displayChannel(JXImageManager::SlotRed));
    m_parser->sendGreenChanged(m_imageManager.displayChannel(JXImageManager::SlotGreen));
    m_parser->sendBlueChanged(m_imageManager.displayChannel(JXImageManager::SlotBlue));
    m_parser->sendYellowChanged(m_imageManager.displayChannel(JXImageManager::SlotYellow));
    m_parser->sendMagentaChanged(m_imageManager.displayChannel(JXImageManager::SlotMagenta));
    m_parser->sendCyanChanged(m_imageManager.displayChannel(JXImageManager::SlotCyan));
}

void TileViewer::reportViewOptions()
{
    m_parser->sendShowSmoothZoom(m_smoothZoomAct->isChecked());
    m_parser->sendShowDynEnhance(m_dynamicEnhancementAct->isChecked());
    m_parser->sendShowScaleBar(setting(QStringLiteral("ShowScaleBar")).toBool());
    m_parser->sendShowMetadata(setting(QStringLiteral("ShowMetadataBar")).toBool());
}

void TileViewer::sendRemoteThumbnail(const QPixmap &panelThumbnail)
{
    // Without a connected remote the parser drops its messages; the
    // thumbnail is only worth making for one.
    if (!m_server.isConnected())
        return;
    m_parser->sendThumbnailChanged(m_remoteThumbSize == m_panelThumbSize
                                       ? panelThumbnail
                                       : m_imageManager.makeThumbnail(m_remoteThumbSize));
}

void TileViewer::nmLocalFileName(const QString &path)
{
    if (path.isEmpty())
        return;
    // The remote names local files only when both ends share an address;
    // a peer elsewhere would make the wall open its own files for it.
    const QTcpSocket *socket = m_server.socket();
    const bool local = socket && socket->peerAddress().isEqual(socket->localAddress());
    // The peer may point the path elsewhere at any time (a link flipped to
    // a FIFO, whose open would block the GUI thread for good): the file is
    // opened once, without blocking, judged on its descriptor and read
    // through it.
    JXOpenedFile::Verdict verdict = JXOpenedFile::Verdict::CannotOpen;
    QString why = QStringLiteral("peer not local");
    const std::shared_ptr<const JXOpenedFile> opened = local ? JXOpenedFile::open(path, &verdict, &why) : nullptr;
    if (!opened) {
        dropRequest("LOCAL_FILE_NAME", why);
        operationMessage(MsgWarning, tr("Cannot load %1.").arg(path.toHtmlEscaped()));
        return;
    }
    loadForRemote(path, -1, opened);
}

void TileViewer::nmScaleChanged(double scale)
{
    if (!std::isfinite(scale)) {
        dropRequest("SCALE_CHANGED", QStringLiteral("value not finite"));
        return;
    }
    // Only the sign of the value truncated toward zero counts; compared as a
    // double, since a huge value does not fit an int.
    if (scale >= 1.0)
        changeZoom(1, false);
    else if (scale <= -1.0)
        changeZoom(-1, false);
    else
        changeZoom(0, false);
}

void TileViewer::setRemoteChannel(const char *type, int slot, qint32 channel)
{
    const qint64 channels = std::max<qint64>(m_imageManager.channelNames().size() - 1, 0);
    if (channel < 0 || channel > channels) {
        dropRequest(type, QStringLiteral("channel %1 outside 0..%2").arg(channel).arg(channels));
        return;
    }
    m_imageManager.setDisplayChannel(slot, channel);
    // Shown on the panel, which would otherwise send its old choice with its
    // next change; not reported back to the remote, which sent it.
    updatePanelChannels();
    refreshView();
}

void TileViewer::nmRedChanged(qint32 channel)
{
    setRemoteChannel("RED_CHANGED", JXImageManager::SlotRed, channel);
}

void TileViewer::nmGreenChanged(qint32 channel)
{
    setRemoteChannel("GREEN_CHANGED", JXImageManager::SlotGreen, channel);
}

void TileViewer::nmBlueChanged(qint32 channel)
{
    setRemoteChannel("BLUE_CHANGED", JXImageManager::SlotBlue, channel);
}

void TileViewer::nmYellowChanged(qint32 channel)
{
    setRemoteChannel("YELLOW_CHANGED", JXImageManager::SlotYellow, channel);
}

void TileViewer::nmMagentaChanged(qint32 channel)
{
    setRemoteChannel("MAGENTA_CHANGED", JXImageManager::SlotMagenta, channel);
}

void TileViewer::nmCyanChanged(qint32 channel)
{
    setRemoteChannel("CYAN_CHANGED", JXImageManager::SlotCyan, channel);
}

void TileViewer::nmViewChanChanged(const QColor &channels)
{
    const int channelCount = std::max<int>(m_imageManager.channelNames().size() - 1, 0);
    const int values[3] = {channels.red(), channels.green(), channels.blue()};
    for (int value : values) {
        if (value < 0 || value > channelCount) {
            dropRequest("VIEW_CHAN_CHANGED", QStringLiteral("channel %1 outside 0..%2").arg(value).arg(channelCount));
            return;
        }
    }
    m_imageManager.setDisplayChannel(JXImageManager::SlotRed, values[0]);
    m_imageManager.setDisplayChannel(JXImageManager::SlotGreen, values[1]);
    m_imageManager.setDisplayChannel(JXImageManager::SlotBlue, values[2]);
    updatePanelChannels();
    refreshView();
}

void TileViewer::nmViewChannelsChanged(const QList<QVariant> &channels)
{
    constexpr int kCount = JXControlsWidget::kColours;
    if (channels.size() < kCount) {
        dropRequest("VIEW_CHANNELS_CHANGED", QStringLiteral("%1 items, %2 needed").arg(channels.size()).arg(kCount));
        return;
    }
    const qint64 channelCount = std::max<qint64>(m_imageManager.channelNames().size() - 1, 0);
    int values[kCount];
    for (int i = 0; i < kCount; ++i) {
        bool isNumber = false;
        const qint64 value = channels.at(i).toLongLong(&isNumber);
        if (!isNumber || value < 0 || value > channelCount) {
            dropRequest("VIEW_CHANNELS_CHANGED",
                        QStringLiteral("item %1 is no channel in 0..%2").arg(i).arg(channelCount));
            return;
        }
        values[i] = int(value);
    }
    for (int i = 0; i < kCount; ++i)
        m_imageManager.setDisplayChannel(displaySlotOfColour(i), values[i]);
    updatePanelChannels();
    refreshView();
}

void TileViewer::nmEnhancementChanged(qint32 index)
{
    const int count = m_imageManager.generators().size();
    if (index < 0 || index >= count) {
        dropRequest("ENHANCEMENT_CHANGED", QStringLiteral("index %1 outside 0..%2").arg(index).arg(count - 1));
        return;
    }
    applyEnhancement(index);
    // The panel shows it (its next choice starts from there); the remote,
    // which chose it, is not told again.
    m_controls->setEnhancements(m_imageManager.enhancementNames(), m_imageManager.currentGenerator);
}

void TileViewer::nmPageChanged(qint32 page)
{
    if (page < 0 || page >= m_imageManager.numPages) {
        dropRequest("PAGE_CHANGED", QStringLiteral("page %1 outside 0..%2").arg(page).arg(m_imageManager.numPages - 1));
        return;
    }
    loadForRemote(m_currentFile, page);
}

void TileViewer::nmThumbSizeChanged(const QSize &size)
{
    if (size.width() < 1 || size.height() < 1) {
        dropRequest("THUMB_SIZE_CHANGED", QStringLiteral("size %1 x %2").arg(size.width()).arg(size.height()));
        return;
    }
    m_remoteThumbSize = size;
    if (m_imageManager.isEmpty())
        return;
    m_parser->sendThumbnailChanged(m_imageManager.makeThumbnail(m_remoteThumbSize));
    m_parser->sendVisibleAreaChanged(m_imageManager.screenToImage(m_canvas->visibleRect()));
    m_parser->sendScaleChanged(m_imageManager.scale());
    m_parser->sendImageInfoText(m_imageManager.imageInfoText());
}

std::optional<QPointF> TileViewer::remotePoint(const char *type, const QPointF &point) const
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y())) {
        dropRequest(type, QStringLiteral("coordinate not finite"));
        return std::nullopt;
    }
    const QSize size = levelZeroSize(m_imageManager);
    return QPointF(qBound(0.0, point.x(), double(size.width())), qBound(0.0, point.y(), double(size.height())));
}

void TileViewer::nmPositionChanged(const QPointF &point)
{
    const std::optional<QPointF> target = remotePoint("POSITION_CHANGED", point);
    if (!target)
        return;
    // A new position stops what runs (a load, a tile-by-tile repaint).
    cancelOperation();
    QCoreApplication::processEvents();
    m_canvas->centerOn(m_imageManager.imageToScreen(*target), false);
}

void TileViewer::nmZoomIn(const QPointF &point)
{
    const std::optional<QPointF> target = remotePoint("ZOOM_IN_AT", point);
    if (target)
        changeZoom(1, false, m_imageManager.imageToScreen(*target));
}

void TileViewer::nmZoomOut(const QPointF &point)
{
    const std::optional<QPointF> target = remotePoint("ZOOM_OUT_AT", point);
    if (target)
        changeZoom(-1, false, m_imageManager.imageToScreen(*target));
}

void TileViewer::nmCursorPosition(const QPointF &point)
{
    const std::optional<QPointF> target = remotePoint("CURSOR_POSITION", point);
    if (!target || !setting(QStringLiteral("TrackClientCursor")).toBool())
        return;
    const QPointF onSurface =
        m_imageManager.imageToScreen(*target) - m_canvas->scrollPosition() + QPointF(m_canvas->imageOffset);
    QCursor::setPos(m_canvas->surface->mapToGlobal(onSurface.toPoint()));
}

void TileViewer::nmFullVirtualScreen()
{
    fullVirtualScreen();
}

void TileViewer::nmCloseWall()
{
    if (setting(QStringLiteral("AllowRemoteClose")).toBool())
        QCoreApplication::quit();
}

void TileViewer::nmShowScaleBar(bool shown)
{
    setScaleBarShown(shown);
}

void TileViewer::nmShowMetadata(bool shown)
{
    setMetadataBarShown(shown);
}

void TileViewer::trigSmoothZoom()
{
    m_smoothZoomAct->setChecked(!m_smoothZoomAct->isChecked());
    useSmoothZoom();
}

void TileViewer::trigDynamicEnhancement()
{
    m_dynamicEnhancementAct->setChecked(!m_dynamicEnhancementAct->isChecked());
    useDynamicEnhancement();
}

QString TileViewer::storeRemoteFile(const QString &plain, const QByteArray &content)
{
    const QDir folder(m_config->getPath(QStringLiteral("DownloadPath")));
    // NewOnly never replaces a file, nor follows a link planted under the
    // name; a taken name moves on to the next numbered one.
    for (int attempt = 0; attempt <= kMaxNameAttempts; ++attempt) {
        const QString target = folder.filePath(attempt == 0 ? plain : numberedName(plain, attempt));
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink())
            continue;
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(target))
                continue; // taken meanwhile
            break;
        }
        const bool written = file.write(content) == content.size() && file.flush();
        file.close();
        if (written && file.error() == QFileDevice::NoError)
            return target;
        file.remove();
        break;
    }
    return QString();
}

void TileViewer::nmFileBlob(const QString &name, const QByteArray &content)
{
    const QString plain = plainFileName(name);
    if (plain.isEmpty()) {
        dropRequest("IMAGE_FILE", QStringLiteral("no usable file name in \"%1\"").arg(name));
        return;
    }
    const QString target = storeRemoteFile(plain, content);
    if (target.isEmpty()) {
        operationMessage(MsgWarning, tr("Cannot write %1.").arg(plain.toHtmlEscaped()));
        return;
    }
    // Loaded once the frame is let go: the content it holds is on disk now,
    // and the image read from it should not share the memory with it. The
    // remote's requests sent after it wait for it.
    loadRemoteFileLater(target);
}
