#pragma once
// JXImageManager: the display engine's model of the one image on the wall.
// It owns the reading session on the open file, the pyramid of half-size
// levels built from the page shown, the zoom state, the display channel map,
// the per-channel histograms and display tables with the enhancement steps
// that compute them, and the display image into which renders write.
//
// Zoom model: the zoom level z is an integer. z <= 0 shows pyramid level -z
// at scale 2^z; z > 0 shows level 0 magnified 2^z. The pyramid's current
// level is max(0, -z), except while a refused move left it elsewhere.
//
// Display slots: 0 red, 1 green, 2 blue, 3 without colour (always off),
// 4 yellow, 5 magenta, 6 cyan. A slot holds -1 (off) or an image channel
// below the channel count of the shown image. Callers exchange a slot's
// channel plus 1, 0 meaning off.
//
// Everything runs on the GUI thread. Loading processes events through the
// progress callbacks, so requests may arrive while a load runs: zoom moves
// are refused by the busy pyramid, and a load requested meanwhile is refused
// (see loadImage).
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <array>
#include <memory>
#include <vector>

#include "dimage.h"
#include "dimagepyramid.h"
#include "drenderthread.h"
#include "jxliveenhancement.h"
#include "jxlutgenerators.h"
#include "jxlutmodifiers.h"
#include "jxopenedfile.h"
#include "kovcodec.h"
#include "metadatasession.h"

class JXImageManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDisplaySlots = 7;
    enum DisplaySlot {
        SlotRed = 0,
        SlotGreen = 1,
        SlotBlue = 2,
        SlotUnused = 3,
        SlotYellow = 4,
        SlotMagenta = 5,
        SlotCyan = 6,
    };
    // Zoomed sizes are handed to the canvas and the main window as int, so
    // magnification stops before the longer side exceeds this.
    static constexpr qint64 kMaxZoomedSide = 0x7FFFFFFF;
    // Magnification stops here even without an image.
    static constexpr int kMaxZoomLevel = 30;
    // Deepest pyramid level a zoom can name (the level count is far below).
    static constexpr int kMaxPyramidLevel = 10000;

    JXImageManager();
    ~JXImageManager() override;

    // ---- opening and loading (jximagemanager.cpp) ----

    // The open dialog's filter: "All images" with every pattern the image
    // library reads, one filter per format it reads, then "All files (*.*)".
    static QString fileDialogFilter();
    // Opens the file unless it is the one open and shows one page of it. A
    // negative page means a new file: page 0 is read and the channel map and
    // names are set anew. False, with the shown image unchanged, when the
    // file cannot be opened, the page cannot be read, or another load runs.
    bool loadImage(const QString &file, int page);
    // The same for a file opened and judged already: `file` is its name for
    // the title and the messages, and everything is read through `opened`,
    // never through the name. A page of it reads through the same object
    // as long as it is the one open.
    bool loadImage(const QString &file, int page, const std::shared_ptr<const JXOpenedFile> &opened);
    // Why the last load failed as the image library told it ("a.tif: ..."),
    // or empty when it gave no reason.
    QString lastLoadError() const;
    // Forgets the shown image and its metadata; the session stays open.
    // Requested while a load runs, it takes effect when the load returns.
    void clear();
    // No image, the pyramid being built, or level 0 without samples.
    bool isEmpty() const;
    // True while a load runs (its progress may let other requests in).
    bool isOperationRunning() const { return m_operationRunning; }
    // The file the session has open; empty when none.
    const QString &fileName() const { return m_fileName; }

    // ---- display channels ----

    // The slot's channel + 1, 0 when off or for a slot out of range.
    int displayChannel(int slot) const;
    // A channel the shown image does not have, and the unused slot, are off.
    // Nothing is recomputed or repainted; the caller repaints.
    void setDisplayChannel(int slot, int channelPlusOne);

    // ---- zoom and coordinates ----

    bool zoomIn();
    bool zoomOut();
    bool zoomNormal();
    // False when zoom is the current level and force is not set, or the
    // pyramid refuses the level. A magnification beyond maxZoomLevel() is
    // reduced to it.
    bool setZoomLevel(int zoom, bool force = false);
    int zoomLevel() const { return m_zoomLevel; }
    // The largest magnification level whose zoomed size still fits an int.
    int maxZoomLevel() const;
    // The zoom that fits the image to the canvas: a magnification when the
    // image is smaller in both directions, else minus the largest pyramid
    // level inside the canvas. 0 without an image.
    int bestFitZoom(QSize canvas) const;
    // 2^z, exact.
    double scale() const;
    unsigned zoomedWidth() const;
    unsigned zoomedHeight() const;
    // Zoomed-image coordinates to level-0 pixels, clamped to the image.
    QPointF screenToImage(const QPointF &point) const;
    QRectF screenToImage(const QRectF &rect) const;
    // Level-0 pixels to zoomed-image coordinates, clamped to the zoomed image.
    QPointF imageToScreen(const QPointF &point) const;

    // ---- histograms and tables (jximagemanager_luts.cpp) ----

    // Fills the histograms from the level the zoom shows: the whole level
    // for a null area, else the part of the area inside the level (nothing
    // changes when no sample lies inside).
    void computeHistogram(QRect area, int zoom);
    // Rebuilds every table: the extra full-range table past the channels,
    // the current generator, then the enabled modifiers in list order.
    void updateLuts();
    // Selects generator `index` (0 .. 3) and rebuilds the tables; any other
    // index is ignored. Emits nothing: the caller repaints.
    void setEnhancement(int index);
    QStringList enhancementNames() const;
    const std::vector<DHistogram> &histograms() const { return m_histograms; }
    // One table per channel, then the extra table for slots that are off.
    const std::vector<std::vector<unsigned char>> &luts() const { return m_luts; }
    const QList<JXLutGenerator *> &generators() const { return m_generators; }

    // ---- rendering (jximagemanager_render.cpp) ----

    // Renders the area of the zoomed image (right and bottom inclusive) into
    // the top-left corner of the display image and returns that image.
    QImage *renderArea(QRect area);
    // The size of the display image renderArea fills: no area rendered at
    // once may be larger.
    QSize displayImageSize() const { return m_displayImage.size(); }

    // ---- metadata and channel names (jximagemanager_metadata.cpp) ----

    QStringList channelNames() const { return m_channelNameList; }
    QHash<QString, QVariant> metadata() const { return m_metadataHash; }
    QString metadataText() const { return m_metadataHtml; }

    // ---- Rendering, thumbnails and projections (jximagemanager_render.cpp,
    //      jximagemanager_info.cpp) ----

    // renderArea (declared above) clips the area to the image and to the
    // display image; pixels outside it keep older content. Without an image
    // the display image becomes black.

    // Size of each render pool (the processor count by default); tests
    // choose 1, 4 or 16 on any machine. At least 1.
    void setThreadCount(int threadCount);
    int threadCount() const { return m_threadCount; }
    // The whole image through the current channels and tables, fitted into
    // the size keeping the aspect ratio (each side at most 4096 and at
    // least 1); an empty pixmap without an image or for an empty size. The
    // zoom and the display image are left alone.
    QPixmap makeThumbnail(QSize size);
    // Replace the shown image by the per-sample maximum (minimum) of every
    // page of the open file, read through a session of their own. False,
    // with the shown image kept, when the file cannot be opened again, the
    // abort test stops it, no page can be read or another operation runs.
    bool projectMax();
    bool projectMin();
    // Rotates the shown image by exactly 90, -90 or 180 degrees (any other
    // angle rebuilds it unchanged) and keeps the zoom. False without an
    // image or while another operation runs.
    bool rotateImage(double degrees);
    // "[x:W y:H z:Z t:T] chan: C/Dbit Type" of level 0.
    QString imageInfoText() const;
    // Microns per screen pixel at the display scale (0: the current scale).
    double pixelSizeX(double displayScale = 0.0) const;
    double pixelSizeY(double displayScale = 0.0) const;
    bool isPixelSizeUnknown() const;

    // ---- state the main window reads and writes directly ----

    ProgressProc progressProc = nullptr;
    ErrorProc errorProc = nullptr;
    TestAbortProc testAbortProc = nullptr;
    DImagePyramid pyramid;
    int currentGenerator = 0;
    QList<JXLutModifier *> modifiers;
    bool smoothZoom = false;
    bool dynamicEnhancement = false;
    int numPages = 0;

signals:
    void repaintRequired();

public slots:
    // A modifier changed: rebuild the tables and ask for a repaint.
    void onLutsChanged();

private:
    // Marks one load (projection, rotation) as running for its scope; a
    // second one started inside it is not accepted.
    class OperationScope
    {
    public:
        explicit OperationScope(JXImageManager &manager);
        ~OperationScope();
        bool accepted() const { return m_accepted; }

    private:
        JXImageManager &m_manager;
        bool m_accepted;
    };

    bool openFile(const QString &file, const std::shared_ptr<const JXOpenedFile> &opened);
    // Reads one page into a fresh image; false when the codec fails or the
    // page has no samples.
    bool readPage(DImage &image, int page);
    // Channel count of level 0; 0 without an image.
    int channelCount() const;
    // Turns every slot that names a channel the image does not have off.
    void sanitizeChannelMap();
    void resetChannelMap(int channels);
    void clearNow();

    // jximagemanager_metadata.cpp
    void buildMetadataHash(const QString &file);
    void buildMetadataHtml();
    void rebuildChannelNames();

    int m_zoomLevel = 0;
    QImage m_displayImage;
    QString m_fileName;
    // The file the session reads when it was opened for us; null when the
    // session opened m_fileName itself.
    std::shared_ptr<const JXOpenedFile> m_openedFile;
    // The name the library was last asked to open, which its messages
    // begin with, and the name of that file for the user.
    QString m_openedName;
    QString m_shownName;
    // What the image shown was read through when its file was opened for
    // us (a failed load may have left the session on another file): the
    // projections read its pages through it too.
    std::shared_ptr<const JXOpenedFile> m_shownOpened;
    MetadataSession m_session;
    std::array<int, kDisplaySlots> m_channelMap{{0, 1, 2, -1, -1, -1, -1}};
    std::vector<DHistogram> m_histograms;
    std::vector<std::vector<unsigned char>> m_luts;

    JXLinearFullRangeLutGenerator m_fullRangeGenerator;
    JXLinearDataRangeLutGenerator m_dataRangeGenerator;
    JXLinearDataToleranceLutGenerator m_dataToleranceGenerator;
    JXLinearEqualizedLutGenerator m_equalizedGenerator;
    QList<JXLutGenerator *> m_generators;

    JXBrightnessContrastLutModifier m_brightnessContrastModifier;
    JXNegativeLutModifier m_negativeModifier;
    JXLevelsLutModifier m_levelsModifier;

    QStringList m_channelNameList;
    QString m_metadataHtml;
    QVector<double> m_pixelSizes{0.0, 0.0, 0.0};
    QHash<QString, QVariant> m_metadataHash;
    int m_threadCount = 1;

    bool m_operationRunning = false;
    bool m_clearPending = false;

    // ---- Rendering, thumbnails and projections (jximagemanager_render.cpp,
    //      jximagemanager_info.cpp) ----

    // Hands the target's rows to the context; bits() is taken here, on the
    // GUI thread, because it detaches a shared image.
    void startRender(QImage &target, uint32_t height);
    // An area of a pyramid level at scale 1 or below into the target's
    // top-left corner; with `enhance` the histograms and tables are first
    // recomputed from that area.
    void renderLevelArea(unsigned levelIndex, const QRect &area, QImage &target, bool enhance);
    // An area of level 0 magnified 2^z into the target's top-left corner.
    void renderMagnifiedArea(const QRect &area, QImage &target);
    bool projectPages(bool maximum);

    DRenderContext m_renderContext;
    DRenderScratch m_renderScratch;
    // Declared last: their workers end before anything they read.
    DRenderPool m_renderThreads{DRenderPool::Scaled};
    DRenderPool m_interpThreads{DRenderPool::Magnified};
};
