// The wall's settings: every key the window reads or writes with its
// default, the View options that store a preference and apply it, the
// download folder, and applySettings, which applies the stored preferences
// once the window is built.
//
// Values live in the store's table while the program runs; the destructor
// writes them to the per-user file (tileviewer.cpp). Keys no menu writes
// ("FullVirtualScreen", "AllowSavePosition", "AllowRemoteClose",
// "TrackClientCursor", "ServerPort", "MaxImageFileSize",
// "RepositoryStallTimeout") are set by editing the INI files.
#include "tileviewer.h"

#include "dconfig.h"
#include "quendlikAccess.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QShowEvent>
#include <QTimer>

namespace {

// Fits of the frame to the desktop that the window manager may undo in a
// row before the window is left where the manager wants it.
constexpr int kMaxUnansweredFits = 4;

enum class DefaultKind { False, True, Zero, CurrentDirectory, ImageFileLimit, RepositoryStallMs };

struct SettingKey
{
    const char *key;
    DefaultKind defaultValue;
};

const SettingKey kSettingKeys[] = {
    {"UseLargeCursors", DefaultKind::False},
    {"UseSmoothZoom", DefaultKind::False},
    {"UseDynamicEnhancement", DefaultKind::False},
    {"UseWheelToPan", DefaultKind::False},
    {"CenterSmallImages", DefaultKind::True},
    {"FullVirtualScreen", DefaultKind::False},
    {"ShowScaleBar", DefaultKind::True},
    {"ShowMetadataBar", DefaultKind::False},
    {"AllowSavePosition", DefaultKind::True},
    {"AllowRemoteClose", DefaultKind::False},
    {"TrackClientCursor", DefaultKind::False},
    {"ServerPort", DefaultKind::Zero},
    // Bytes: the largest file a remote may send whole.
    {"MaxImageFileSize", DefaultKind::ImageFileLimit},
    // The full name of the file last loaded.
    {"ImagePath", DefaultKind::CurrentDirectory},
    // A folder.
    {"DownloadPath", DefaultKind::CurrentDirectory},
    // Milliseconds a repository transfer may go without receiving a byte.
    {"RepositoryStallTimeout", DefaultKind::RepositoryStallMs},
};

QVariant defaultOf(const QString &key)
{
    for (const SettingKey &entry : kSettingKeys) {
        if (key != QLatin1String(entry.key))
            continue;
        switch (entry.defaultValue) {
        case DefaultKind::False:
            return false;
        case DefaultKind::True:
            return true;
        case DefaultKind::Zero:
            return 0;
        case DefaultKind::CurrentDirectory:
            return QDir::currentPath();
        case DefaultKind::ImageFileLimit:
            return JXServer::kDefaultImageFileLimit;
        case DefaultKind::RepositoryStallMs:
            return XRAccess::kDefaultTransferTimeoutMs;
        }
    }
    return QVariant();
}

} // namespace

QVariant TileViewer::setting(const QString &key) const
{
    return m_config->getValue(key, defaultOf(key));
}

void TileViewer::applySettings()
{
    const bool largeCursors = setting(QStringLiteral("UseLargeCursors")).toBool();
    m_largeCursorsAct->setChecked(largeCursors);
    m_canvas->setLargeCursors(largeCursors);

    // Nothing is loaded yet, so nothing is redrawn.
    const bool smoothZoom = setting(QStringLiteral("UseSmoothZoom")).toBool();
    m_smoothZoomAct->setChecked(smoothZoom);
    m_imageManager.smoothZoom = smoothZoom;

    const bool dynamicEnhancement = setting(QStringLiteral("UseDynamicEnhancement")).toBool();
    m_dynamicEnhancementAct->setChecked(dynamicEnhancement);
    m_imageManager.dynamicEnhancement = dynamicEnhancement;
    m_imageManager.computeHistogram(QRect(), 0);
    m_imageManager.updateLuts();

    const bool wheelToPan = setting(QStringLiteral("UseWheelToPan")).toBool();
    m_wheelToPanAct->setChecked(wheelToPan);
    m_canvas->wheelToPan = wheelToPan;

    const bool centerSmall = setting(QStringLiteral("CenterSmallImages")).toBool();
    m_centerSmallImagesAct->setChecked(centerSmall);
    if (centerSmall != m_canvas->centerSmallImages) {
        m_canvas->centerSmallImages = centerSmall;
        m_canvas->updateScreen();
    }

    if (setting(QStringLiteral("FullVirtualScreen")).toBool())
        fullVirtualScreen();
}

void TileViewer::useLargeCursors()
{
    const bool on = m_largeCursorsAct->isChecked();
    m_canvas->setLargeCursors(on);
    m_config->setValue(QStringLiteral("UseLargeCursors"), on);
}

void TileViewer::useWheelToPan()
{
    const bool on = m_wheelToPanAct->isChecked();
    m_canvas->wheelToPan = on;
    m_config->setValue(QStringLiteral("UseWheelToPan"), on);
}

void TileViewer::useSmoothZoom()
{
    const bool on = m_smoothZoomAct->isChecked();
    m_imageManager.smoothZoom = on;
    m_canvas->updateScreen();
    m_config->setValue(QStringLiteral("UseSmoothZoom"), on);
    m_parser->sendShowSmoothZoom(on);
}

void TileViewer::useDynamicEnhancement()
{
    const bool on = m_dynamicEnhancementAct->isChecked();
    m_imageManager.dynamicEnhancement = on;
    // A load running meanwhile computes the whole image's histograms itself
    // once its pyramid is built; until then the pyramid is not to be read.
    if (!m_imageManager.isOperationRunning()) {
        m_imageManager.computeHistogram(QRect(), 0);
        m_imageManager.updateLuts();
    }
    m_canvas->updateScreen();
    m_config->setValue(QStringLiteral("UseDynamicEnhancement"), on);
    m_parser->sendShowDynEnhance(on);
}

void TileViewer::centerSmallImages()
{
    const bool on = m_centerSmallImagesAct->isChecked();
    if (on != m_canvas->centerSmallImages) {
        m_canvas->centerSmallImages = on;
        m_canvas->updateScreen();
    }
    m_config->setValue(QStringLiteral("CenterSmallImages"), on);
}

void TileViewer::configDownload()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Open Directory"), m_config->getPath(QStringLiteral("DownloadPath")),
                                          QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_config->setPath(QStringLiteral("DownloadPath"), folder);
}

void TileViewer::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Switched on at start (by the setting or the option), before the
    // window was shown, the window measured no frame then.
    if (m_fullVirtualOn && !event->spontaneous())
        QTimer::singleShot(0, this, &TileViewer::fitFrameToDesktop);
}

void TileViewer::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    noteFrameMargins();
    // Only the window system's reports: the window's own moves and resizes
    // are requests the manager has still to answer.
    if (event->spontaneous())
        fitFrameToDesktop();
}

void TileViewer::fitFrameToDesktop()
{
    const QRect desktop = desktopRect();
    if (!m_fullVirtualOn || desktop.isEmpty())
        return;
    // Qt learns a new frame only some time after the flags changed: a
    // window without frame has none.
    const QRect frame = m_virtualFrameless ? geometry() : frameGeometry();
    if (frame == desktop) {
        m_unansweredFits = 0;
        return;
    }
    // A window manager frames the window some time after it is shown (and
    // moves it down by its title bar), and keeps a window that grows past
    // the monitor it is on "on screen" by moving it, to the next monitor on
    // a wall: each time, the frame is fitted again, with the frame it has.
    if (m_unansweredFits >= kMaxUnansweredFits)
        return;
    ++m_unansweredFits;
    const QSize decoration = frame.size() - size();
    // Size first, then place: placed first, the grown window would be moved
    // off its place again.
    resize(desktop.size() - decoration);
    move(desktop.topLeft());
}
