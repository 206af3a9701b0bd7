// The image manager: opening files, loading pages into the pyramid, the
// display channel map, and the zoom model with its coordinate conversions.
#include "jximagemanager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "dconfig.h"
#include "formatmanager.h"

namespace {

// floor(log2(value)) for value >= 1.
int floorLog2(quint64 value)
{
    int bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// floor(side * scale + 0.5), never beyond the int range (a magnification set
// while the pyramid was being rebuilt is reduced only by the next re-apply).
unsigned magnifiedSide(unsigned side, double scale)
{
    return static_cast<unsigned>(
        std::min(std::floor(side * scale + 0.5), double(JXImageManager::kMaxZoomedSide)));
}

double clampCoordinate(double value, double upper)
{
    // Upper first: an empty image (upper -1) maps everything to 0.
    return std::max(0.0, std::min(value, upper));
}

} // namespace

// ---- construction ------------------------------------------------------------------

JXImageManager::JXImageManager()
    : QObject(nullptr),
      m_displayImage(desktopSize(), QImage::Format_RGB32),
      m_threadCount(numberOfProcessors())
{
    m_fullRangeGenerator.setName(QStringLiteral("None"));
    m_dataRangeGenerator.setName(QStringLiteral("Stretch by Min/Max"));
    m_dataToleranceGenerator.setName(QStringLiteral("Stretch with tolerance"));
    m_equalizedGenerator.setName(QStringLiteral("Equalize"));
    m_generators = {&m_fullRangeGenerator, &m_dataRangeGenerator, &m_dataToleranceGenerator,
                    &m_equalizedGenerator};

    m_brightnessContrastModifier.setName(QStringLiteral("Brightness/Contrast"));
    m_negativeModifier.setName(QStringLiteral("Negative"));
    m_levelsModifier.setName(QStringLiteral("Levels (Histogram adjustment)"));
    modifiers = {&m_negativeModifier, &m_brightnessContrastModifier, &m_levelsModifier};
    for (JXLutModifier *modifier : std::as_const(modifiers))
        connect(modifier, &JXLiveEnhancement::changed, this, &JXImageManager::onLutsChanged);
}

JXImageManager::~JXImageManager()
{
    // The Levels step reads the names through this pointer; it must not
    // outlive the list.
    if (JXLiveEnhancement::sharedChannelNames == &m_channelNameList)
        JXLiveEnhancement::sharedChannelNames = nullptr;
    m_session.endSession();
}

QString JXImageManager::fileDialogFilter()
{
    return QString::fromStdString(FormatManager().readFilter());
}

// ---- one operation at a time ------------------------------------------------------------

JXImageManager::OperationScope::OperationScope(JXImageManager &manager)
    : m_manager(manager), m_accepted(!manager.m_operationRunning)
{
    if (m_accepted)
        m_manager.m_operationRunning = true;
}

JXImageManager::OperationScope::~OperationScope()
{
    if (!m_accepted)
        return;
    m_manager.m_operationRunning = false;
    if (m_manager.m_clearPending) {
        m_manager.m_clearPending = false;
        m_manager.clearNow();
    }
}

// ---- opening and loading --------------------------------------------------------------------

bool JXImageManager::openFile(const QString &file, const std::shared_ptr<const JXOpenedFile> &opened)
{
    if (file == m_fileName && opened == m_openedFile && !file.isEmpty() && m_session.sessionIsOpen())
        return true;

    m_session.endSession();
    m_openedFile.reset();
    m_session.progress = progressProc;
    m_session.error = errorProc;
    m_session.testAbort = testAbortProc;
    // The local 8-bit encoding reaches every file the platform can name; a
    // name with a NUL would silently open a different file. A file opened
    // for us is reached through its descriptor, never through its name.
    const QByteArray encoded = opened ? opened->readPath() : QFile::encodeName(file);
    m_openedName = opened ? QFile::decodeName(encoded) : file;
    m_shownName = file;
    if (file.isEmpty() || encoded.contains('\0') ||
        m_session.startReading(encoded.constData()) != 0) {
        m_session.endSession();
        m_fileName.clear();
        return false;
    }
    m_fileName = file;
    m_openedFile = opened;
    return true;
}

QString JXImageManager::lastLoadError() const
{
    QString text = QString::fromLocal8Bit(m_session.lastError().c_str());
    // The library names the file by the name it opened; a file opened for
    // us goes by its own name, not by its descriptor's.
    if (m_openedName != m_shownName) {
        const QString opened = QFileInfo(m_openedName).fileName() + QStringLiteral(": ");
        if (text.startsWith(opened))
            text.replace(0, opened.size(), QFileInfo(m_shownName).fileName() + QStringLiteral(": "));
    }
    return text;
}

bool JXImageManager::readPage(DImage &image, int page)
{
    image.createBitmap();
    ImageBitmap *bitmap = image.bitmap();
    if (!bitmap || page < 0)
        return false;
    if (m_session.readPage(bitmap, static_cast<uint32_t>(page)) != 0 || image.isEmpty()) {
        // A page that failed half-way is never shown.
        image.createBitmap();
        return false;
    }
    return true;
}

bool JXImageManager::loadImage(const QString &file, int page)
{
    return loadImage(file, page, nullptr);
}

bool JXImageManager::loadImage(const QString &file, int page, const std::shared_ptr<const JXOpenedFile> &opened)
{
    // The session and the pyramid belong to the running load until it
    // returns; a request let in by its progress events must not touch them.
    OperationScope scope(*this);
    if (!scope.accepted())
        return false;

    if (!openFile(file, opened))
        return false;

    const bool newFile = page < 0;
    DImage read;
    if (!readPage(read, std::max(page, 0)))
        return false;
    const DImage image = read.ensureTypedDepth();
    if (image.isEmpty())
        return false;

    pyramid.createFrom(image);
    // Renders may run from here on (progress events): no slot may name a
    // channel the new image lacks.
    sanitizeChannelMap();
    setZoomLevel(m_zoomLevel, true);
    numPages = static_cast<int>(std::min<uint32_t>(m_session.sessionPageCount(), INT_MAX));

    // The metadata shown is always the file's first page's.
    m_session.parsePageMetadata(0);
    buildMetadataHash(file);
    buildMetadataHtml();
    m_shownOpened = opened;
    m_pixelSizes = {m_session.pixelSizeX(), m_session.pixelSizeY(), m_session.pixelSizeZ()};

    if (image.depth() > 8 && currentGenerator == 0)
        currentGenerator = 1;

    computeHistogram(QRect(), 0);

    if (newFile) {
        resetChannelMap(channelCount());
        const std::vector<int> &display = m_session.displayChannels();
        if (display.size() == 3) {
            m_channelMap[SlotRed] = display[0];
            m_channelMap[SlotGreen] = display[1];
            m_channelMap[SlotBlue] = display[2];
        }
    }
    sanitizeChannelMap();

    // Before the tables: the Levels widget lists the new file's channels
    // when Levels applies.
    if (newFile)
        rebuildChannelNames();
    updateLuts();
    return true;
}

void JXImageManager::clear()
{
    if (m_operationRunning) {
        m_clearPending = true;
        return;
    }
    clearNow();
}

void JXImageManager::clearNow()
{
    pyramid.clear();
    numPages = 0;
    m_metadataHash.clear();
    m_shownOpened.reset();
    m_metadataHtml.clear();
}

bool JXImageManager::isEmpty() const
{
    return pyramid.isEmpty();
}

// ---- display channels ------------------------------------------------------------------------

int JXImageManager::channelCount() const
{
    return static_cast<int>(pyramid.imageAt(0).channels());
}

void JXImageManager::resetChannelMap(int channels)
{
    m_channelMap.fill(-1);
    m_channelMap[SlotRed] = 0;
    m_channelMap[SlotGreen] = channels == 1 ? 0 : 1;
    m_channelMap[SlotBlue] = channels == 1 ? 0 : (channels == 2 ? -1 : 2);
}

void JXImageManager::sanitizeChannelMap()
{
    // While there is no image (or it is being rebuilt) only the library's
    // channel limit applies; the next load checks again.
    const int limit = isEmpty() ? static_cast<int>(kov::kMaxChannels) : channelCount();
    for (int &channel : m_channelMap) {
        if (channel < 0 || channel >= limit)
            channel = -1;
    }
    m_channelMap[SlotUnused] = -1;
}

int JXImageManager::displayChannel(int slot) const
{
    if (slot < 0 || slot >= kDisplaySlots)
        return 0;
    return m_channelMap[static_cast<size_t>(slot)] + 1;
}

void JXImageManager::setDisplayChannel(int slot, int channelPlusOne)
{
    if (slot < 0 || slot >= kDisplaySlots)
        return;
    // Computed in 64 bits: the remote can send any integer.
    const qint64 channel = static_cast<qint64>(channelPlusOne) - 1;
    m_channelMap[static_cast<size_t>(slot)] =
        channel < 0 || channel >= INT_MAX ? -1 : static_cast<int>(channel);
    sanitizeChannelMap();
}

// ---- zoom -------------------------------------------------------------------------------------

int JXImageManager::maxZoomLevel() const
{
    const DImage &level0 = pyramid.imageAt(0);
    const qint64 longer = std::max(level0.width(), level0.height());
    if (longer == 0)
        return kMaxZoomLevel;
    int zoom = 0;
    while (zoom < kMaxZoomLevel && (longer << (zoom + 1)) <= kMaxZoomedSide)
        ++zoom;
    return zoom;
}

bool JXImageManager::zoomIn()
{
    if (m_zoomLevel + 1 > 0) {
        if (m_zoomLevel + 1 > maxZoomLevel())
            return false;
        ++m_zoomLevel;
        return true;
    }
    if (!pyramid.previous())
        return false;
    ++m_zoomLevel;
    return true;
}

bool JXImageManager::zoomOut()
{
    if (m_zoomLevel > 0) {
        --m_zoomLevel;
        return true;
    }
    if (m_zoomLevel <= -kMaxPyramidLevel || !pyramid.next())
        return false;
    --m_zoomLevel;
    return true;
}

bool JXImageManager::zoomNormal()
{
    if (m_zoomLevel == 0)
        return false;
    if (!pyramid.toFirst())
        return false;
    m_zoomLevel = 0;
    return true;
}

bool JXImageManager::setZoomLevel(int zoom, bool force)
{
    if (zoom > 0)
        zoom = std::min(zoom, maxZoomLevel());
    if (zoom == m_zoomLevel && !force)
        return false;
    if (zoom > 0) {
        pyramid.toFirst();
        m_zoomLevel = zoom;
        return true;
    }
    if (zoom < -kMaxPyramidLevel || !pyramid.setPosition(static_cast<unsigned>(-zoom)))
        return false;
    m_zoomLevel = zoom;
    return true;
}

int JXImageManager::bestFitZoom(QSize canvas) const
{
    if (isEmpty())
        return 0;
    const DImage &level0 = pyramid.imageAt(0);
    const qint64 w0 = level0.width();
    const qint64 h0 = level0.height();
    const qint64 cw = std::max(canvas.width(), 0);
    const qint64 ch = std::max(canvas.height(), 0);
    if (w0 > 0 && h0 > 0 && w0 < cw && h0 < ch) {
        const double r = std::min(double(cw) / double(w0), double(ch) / double(h0));
        return std::min(floorLog2(static_cast<quint64>(std::floor(r))), maxZoomLevel());
    }
    return -static_cast<int>(
        pyramid.largestLevelInside(static_cast<unsigned>(cw), static_cast<unsigned>(ch)));
}

double JXImageManager::scale() const
{
    return std::ldexp(1.0, m_zoomLevel);
}

unsigned JXImageManager::zoomedWidth() const
{
    if (m_zoomLevel <= 0)
        return pyramid.image().width();
    return magnifiedSide(pyramid.imageAt(0).width(), scale());
}

unsigned JXImageManager::zoomedHeight() const
{
    if (m_zoomLevel <= 0)
        return pyramid.image().height();
    return magnifiedSide(pyramid.imageAt(0).height(), scale());
}

// ---- coordinates ---------------------------------------------------------------------------

QPointF JXImageManager::screenToImage(const QPointF &point) const
{
    const DImage &level0 = pyramid.imageAt(0);
    const double s = scale();
    return QPointF(clampCoordinate(point.x() / s, double(level0.width()) - 1.0),
                   clampCoordinate(point.y() / s, double(level0.height()) - 1.0));
}

QRectF JXImageManager::screenToImage(const QRectF &rect) const
{
    return QRectF(screenToImage(rect.topLeft()),
                  screenToImage(QPointF(rect.x() + rect.width(), rect.y() + rect.height())));
}

QPointF JXImageManager::imageToScreen(const QPointF &point) const
{
    const double s = scale();
    return QPointF(clampCoordinate(point.x() * s, double(zoomedWidth()) - 1.0),
                   clampCoordinate(point.y() * s, double(zoomedHeight()) - 1.0));
}
