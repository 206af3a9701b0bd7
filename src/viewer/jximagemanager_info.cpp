// The image manager's services besides the canvas: the thumbnail, the
// maximum and minimum projections over the pages of the file, rotation, the
// one-line description of the image and the physical pixel size on screen.
#include "jximagemanager.h"

#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace {

// The remote can ask for any thumbnail size; larger requests are reduced.
constexpr int kMaxThumbnailSide = 4096;
// A thumbnail renders its level in pieces of at most this many pixels, so
// a long thin level never needs one huge temporary image.
constexpr uint64_t kMaxThumbnailPiecePixels = 4u << 20;

const char *pixelTypeName(uint32_t pixelType)
{
    switch (pixelType) {
    case 1:
        return "Unsigned";
    case 2:
        return "Signed";
    case 3:
        return "Float";
    default:
        return "Undefined";
    }
}

} // namespace

// ---- thumbnail -----------------------------------------------------------------------

QPixmap JXImageManager::makeThumbnail(QSize size)
{
    const int requestedWidth = std::min(size.width(), kMaxThumbnailSide);
    const int requestedHeight = std::min(size.height(), kMaxThumbnailSide);
    if (isEmpty() || requestedWidth <= 0 || requestedHeight <= 0)
        return QPixmap();

    // The smallest level at least as wide or as high as asked: the thumbnail
    // is reduced from it, never magnified.
    const unsigned levelIndex =
        pyramid.coarsestLevelCovering(unsigned(requestedWidth), unsigned(requestedHeight));
    const DImage &level = pyramid.imageAt(levelIndex);
    const uint64_t levelWidth = level.width();
    const uint64_t levelHeight = level.height();
    if (levelWidth == 0 || levelHeight == 0)
        return QPixmap();

    QSize fitted = QSize(int(levelWidth), int(levelHeight))
                       .scaled(requestedWidth, requestedHeight, Qt::KeepAspectRatio);
    // A long thin level would fit into zero rows or columns.
    fitted = fitted.expandedTo(QSize(1, 1));

    if (dynamicEnhancement) {
        // Once over the whole level, so every piece uses the same tables.
        computeHistogram(QRect(0, 0, int(levelWidth), int(levelHeight)), -int(levelIndex));
        updateLuts();
    }

    // Pieces run along the longer side of the level; each covers whole
    // rows (or columns) of the thumbnail.
    const bool alongRows = levelHeight >= levelWidth;
    const uint64_t longSide = alongRows ? levelHeight : levelWidth;
    const uint64_t shortSide = alongRows ? levelWidth : levelHeight;
    const uint64_t thumbLong = uint64_t(alongRows ? fitted.height() : fitted.width());
    const uint64_t sourcePerLine = (longSide + thumbLong - 1) / thumbLong;
    const uint64_t linesPerPiece =
        std::max<uint64_t>(1, kMaxThumbnailPiecePixels / (shortSide * sourcePerLine));

    QImage thumbnail(fitted, QImage::Format_RGB32);
    if (thumbnail.isNull())
        return QPixmap();
    for (uint64_t t0 = 0; t0 < thumbLong; t0 += linesPerPiece) {
        const uint64_t t1 = std::min(thumbLong, t0 + linesPerPiece);
        const uint64_t s0 = t0 * longSide / thumbLong;
        const uint64_t s1 = std::max(s0 + 1, t1 * longSide / thumbLong);
        const QRect area = alongRows ? QRect(0, int(s0), int(shortSide), int(s1 - s0))
                                     : QRect(int(s0), 0, int(s1 - s0), int(shortSide));
        QImage piece(area.size(), QImage::Format_RGB32);
        if (piece.isNull())
            return QPixmap();
        piece.fill(Qt::black);
        renderLevelArea(levelIndex, area, piece, false);
        const QSize pieceSize = alongRows ? QSize(fitted.width(), int(t1 - t0))
                                          : QSize(int(t1 - t0), fitted.height());
        const QImage scaled = piece.size() == pieceSize
                                  ? piece
                                  : piece.scaled(pieceSize, Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation);
        const int x0 = alongRows ? 0 : int(t0);
        const int y0 = alongRows ? int(t0) : 0;
        for (int y = 0; y < scaled.height(); ++y)
            std::memcpy(thumbnail.scanLine(y0 + y) + size_t(x0) * 4, scaled.constScanLine(y),
                        size_t(scaled.width()) * 4);
    }
    return QPixmap::fromImage(thumbnail);
}

// ---- projections and rotation ------------------------------------------------------------

bool JXImageManager::projectMax()
{
    return projectPages(true);
}

bool JXImageManager::projectMin()
{
    return projectPages(false);
}

bool JXImageManager::projectPages(bool maximum)
{
    OperationScope scope(*this);
    if (!scope.accepted())
        return false;

    const QString path = m_metadataHash.value(QStringLiteral("file_path")).toString();
    const QString name = m_metadataHash.value(QStringLiteral("file_name")).toString();
    if (path.isEmpty() || name.isEmpty())
        return false;
    // A file opened for us is read through what was judged, never through
    // its name again: the name may lead to a FIFO by now.
    const std::shared_ptr<const JXOpenedFile> opened = m_shownOpened;
    const QByteArray encoded = opened ? opened->readPath() : QFile::encodeName(path + QLatin1Char('/') + name);
    if (encoded.contains('\0'))
        return false;

    // A session of its own: the manager's stays on the page shown.
    MetadataSession session;
    session.progress = progressProc;
    session.error = errorProc;
    session.testAbort = testAbortProc;
    if (session.startReading(encoded.constData()) != 0) {
        session.endSession();
        return false;
    }

    const auto aborted = [this] { return testAbortProc && testAbortProc() != 0; };
    DImage result;
    const uint32_t pages = session.sessionPageCount();
    for (uint32_t i = 0; i < pages; ++i) {
        if (aborted()) {
            session.endSession();
            return false;
        }
        DImage page;
        if (!page.bitmap() || session.readPage(page.bitmap(), i) != 0 || page.isEmpty()) {
            // A page the codec gave up on because the user cancelled ends
            // the projection; a damaged page is left out.
            if (aborted()) {
                session.endSession();
                return false;
            }
            continue;
        }
        const DImage typed = page.ensureTypedDepth();
        if (result.isEmpty())
            result = typed.deepCopy();
        else if (maximum)
            result.pixelMax(typed);
        else
            result.pixelMin(typed);
    }
    session.endSession();
    if (result.isEmpty())
        return false;

    const int zoom = m_zoomLevel;
    pyramid.createFrom(result);
    sanitizeChannelMap();
    setZoomLevel(zoom, true);
    computeHistogram(QRect(), 0);
    updateLuts();
    return true;
}

bool JXImageManager::rotateImage(double degrees)
{
    OperationScope scope(*this);
    if (!scope.accepted() || isEmpty())
        return false;
    const int zoom = m_zoomLevel;
    const DImage rotated = pyramid.imageAt(0).rotate(degrees);
    if (rotated.isEmpty())
        return false;
    pyramid.createFrom(rotated);
    setZoomLevel(zoom, true);
    return true;
}

// ---- description and pixel size -----------------------------------------------------------

QString JXImageManager::imageInfoText() const
{
    ImageInfo info = initImageInfo();
    if (!isEmpty() && pyramid.imageAt(0).imageInfo())
        info = *pyramid.imageAt(0).imageInfo();
    return QString::asprintf("[x:%u y:%u z:%u t:%u] chan: %u/%ubit ", info.width, info.height,
                             info.zsize, info.tsize, info.channels, info.depth) +
           QLatin1String(pixelTypeName(info.pixelType));
}

double JXImageManager::pixelSizeX(double displayScale) const
{
    return m_pixelSizes.value(0) / (displayScale != 0.0 ? displayScale : scale());
}

double JXImageManager::pixelSizeY(double displayScale) const
{
    return m_pixelSizes.value(1) / (displayScale != 0.0 ? displayScale : scale());
}

bool JXImageManager::isPixelSizeUnknown() const
{
    return m_pixelSizes.value(0) == 0.0 && m_pixelSizes.value(1) == 0.0;
}
