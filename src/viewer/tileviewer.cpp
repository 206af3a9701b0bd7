// The main window's construction and destruction and its event handlers.
#include "tileviewer.h"

#include "controlsWidget.h"
#include "dconfig.h"
#include "dsliderlabel.h"
#include "scalebar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QStatusBar>
#include <QUrl>

namespace {

const char kOrganisation[] = "Kelvanor";
const char kApplication[] = "Orbany";
const char kDefaultsFile[] = "jx.ini";
const char kUriListFormat[] = "text/uri-list";
constexpr int kCentralSpacing = 2;
constexpr int kCentralMargin = 2;

} // namespace

TileViewer::TileViewer() : QMainWindow(nullptr)
{
    activeViewer = this;

    m_parser = std::make_unique<JXMessageParser>(&m_server);
    connectMessageParser();

    m_config = std::make_unique<DConfig>(kOrganisation, kApplication, kDefaultsFile);
    m_config->load();

    setObjectName(QStringLiteral("MainWidget"));
    setWindowTitle(tr("Orbany"));
    m_progressTimer.start();
    m_operationTimer.start();

    m_imageManager.progressProc = viewerProgress;
    m_imageManager.pyramid.progressProc = viewerProgress;
    m_imageManager.testAbortProc = viewerTestAbort;
    m_imageManager.errorProc = viewerError;
    connect(&m_imageManager, &JXImageManager::repaintRequired, this, &TileViewer::onRepaintRequired);

    m_canvas = new DScrollImageView(this);
    m_canvas->viewer = this;
    m_canvas->manager = &m_imageManager;
    buildCentralArea();
    createControls();

    createActions();
    createMenus();
    createStatusBar();
    updateImageCommands();

    m_config->restoreGeometry(this, false);
    m_config->restoreGeometry(m_controls, true);
    if (!m_config->hasSavedGeometry(m_controls))
        placeControlsByDefault();

    m_scaleBar = new DScaleBar(this);
    m_scaleBar->hide();
    m_metadataBar = new DMetaDataBar(this);
    m_metadataBar->hide();

    applySettings();

    setAcceptDrops(true);
}

TileViewer::~TileViewer()
{
    m_config->save();
    if (m_config->getValue(QStringLiteral("AllowSavePosition"), true).toBool())
        saveNormalGeometry();
    m_config->saveGeometry(m_controls);
    delete m_scaleBar;
    m_scaleBar = nullptr;
    delete m_metadataBar;
    m_metadataBar = nullptr;
    // The panel holds the modifiers' widgets: it goes before the manager.
    delete m_controls;
    m_controls = nullptr;
    // The canvas outlives the members (Qt deletes children last): it must not
    // reach the manager or the window from here on.
    m_canvas->manager = nullptr;
    m_canvas->viewer = nullptr;
    if (activeViewer == this)
        activeViewer = nullptr;
}

void TileViewer::buildCentralArea()
{
    m_centralArea = new QWidget(this);
    m_centralArea->setObjectName(QStringLiteral("centralwidget"));
    m_centralGrid = new QGridLayout(m_centralArea);
    m_centralGrid->setObjectName(QStringLiteral("gridLayout"));
    m_centralGrid->setSpacing(kCentralSpacing);
    m_centralGrid->setContentsMargins(kCentralMargin, kCentralMargin, kCentralMargin, kCentralMargin);

    m_sliderT = new QSlider(Qt::Horizontal, m_centralArea);
    m_sliderT->setObjectName(QStringLiteral("horizontalSlider"));
    m_sliderT->setToolTip(QCoreApplication::translate("MainWindow", "T (time)"));
    m_sliderZ = new QSlider(Qt::Vertical, m_centralArea);
    m_sliderZ->setObjectName(QStringLiteral("verticalSlider"));
    m_sliderZ->setInvertedAppearance(true);
    m_sliderZ->setInvertedControls(true);
    m_sliderZ->setToolTip(QCoreApplication::translate("MainWindow", "Z (depth)"));

    m_sliderT->hide();
    m_sliderZ->hide();
    // The sliders alone say nothing of their axis: "Z" heads the Z slider,
    // "T" ends the T slider's row. The canvas spans the Z label's row.
    m_centralGrid->addWidget(m_canvas, 0, 0, 2, 1);
    m_centralGrid->addWidget(new DSliderLabel(QStringLiteral("Z"), m_sliderZ, m_centralArea), 0, 1);
    m_centralGrid->addWidget(m_sliderZ, 1, 1, Qt::AlignHCenter);
    m_centralGrid->addWidget(m_sliderT, 2, 0);
    m_centralGrid->addWidget(new DSliderLabel(QStringLiteral("T"), m_sliderT, m_centralArea), 2, 1);
    m_centralGrid->setRowStretch(1, 1);
    setCentralWidget(m_centralArea);

    connect(m_canvas, &DScrollImageView::zoomChangeRequest, this,
            qOverload<int, bool, QPointF>(&TileViewer::changeZoom));
    connect(m_canvas, &DScrollImageView::viewAreaMoved, this, &TileViewer::updateVisArea);
    connect(m_canvas, &DScrollImageView::cursorMoved, this, &TileViewer::onVisCursorMoved);
    connect(m_sliderT, &QSlider::valueChanged, this, &TileViewer::onSliderT);
    connect(m_sliderZ, &QSlider::valueChanged, this, &TileViewer::onSliderZ);
    // A clicked slider keeps the focus; its own page step must not act on
    // the page keys as well (see eventFilter).
    m_sliderT->installEventFilter(this);
    m_sliderZ->installEventFilter(this);
}

bool TileViewer::eventFilter(QObject *watched, QEvent *event)
{
    // Page Up and Page Down are the window's page keys wherever the focus
    // is: they act once, on release (keyReleaseEvent), one page each. A
    // focused page slider would first move by its page step on the press.
    if ((watched == m_sliderT || watched == m_sliderZ) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TileViewer::loadPage(int page)
{
    if (page < 0 || page >= m_imageManager.numPages)
        return;
    loadFile(m_currentFile, page);
}

void TileViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        loadPage(m_currentPage + 1);
        event->accept();
        return;
    }
    event->ignore();
}

void TileViewer::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageUp) {
        loadPage(m_currentPage - 1);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_PageDown) {
        loadPage(m_currentPage + 1);
        event->accept();
        return;
    }
    event->ignore();
}

void TileViewer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    noteFrameMargins();
    placeOverlays();
    if (event->spontaneous())
        fitFrameToDesktop();
}

void TileViewer::closeEvent(QCloseEvent *event)
{
    event->accept();
    QCoreApplication::quit();
}

void TileViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QLatin1String(kUriListFormat)))
        event->acceptProposedAction();
}

void TileViewer::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data->hasUrls() || data->urls().isEmpty())
        return;
    event->acceptProposedAction();
    // A URL that is no local file gives an empty name, which loads nothing.
    loadFile(data->urls().constFirst().toLocalFile(), -1);
}
