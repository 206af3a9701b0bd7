// The Modify menu: quarter and half turns of the shown image and the two
// intensity projections over all pages. The pixels are the image manager's
// work; the window lays the view out anew when the sides swap, renews the
// thumbnails and reports to a remote.
//
// Either command may be refused by the manager (no image, another operation
// holds it, the file is gone, the work was stopped): then nothing else
// changes and nothing is sent.
#include "tileviewer.h"

#include <QApplication>
#include <QLabel>
#include <QCoreApplication>

namespace {

// The wait cursor for as long as the guard lives, restored on every path.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

void TileViewer::onRotate(double deg)
{
    {
        const WaitCursor wait;
        if (!m_imageManager.rotateImage(deg))
            return;
        const QSize size = levelZeroSize(m_imageManager);
        if (size != m_lastImageSize)
            m_canvas->setupView(QSize(int(m_imageManager.zoomedWidth()), int(m_imageManager.zoomedHeight())),
                                m_canvas->visibleCenter());
        m_lastImageSize = size;
    }
    // A quarter turn swaps the sides the information line shows.
    m_infoLabel->setText(m_imageManager.imageInfoText());
    sendRemoteThumbnail();
    refreshView();
}

void TileViewer::onRotate90()
{
    onRotate(90.0);
}

void TileViewer::onRotate180()
{
    onRotate(180.0);
}

void TileViewer::onRotate270()
{
    onRotate(-90.0);
}

void TileViewer::onProjectMax()
{
    project(true);
}

void TileViewer::onProjectMin()
{
    project(false);
}

void TileViewer::project(bool maximum)
{
    // Without an image there is nothing to project and nothing to report.
    if (m_imageManager.pyramid.imageAt(0).isEmpty())
        return;
    // A running operation (a load, a tile-by-tile repaint) stops first.
    cancelOperation();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    operationStartNow();
    bool projected = false;
    {
        const WaitCursor wait;
        projected = maximum ? m_imageManager.projectMax() : m_imageManager.projectMin();
    }
    // Told apart before the stop: a cancelled projection is no failure.
    const bool cancelled = !isOperationRunning();
    operationStop();
    if (!projected) {
        if (!cancelled)
            operationMessage(MsgWarning, tr("Cannot project %1.").arg(m_currentFile.toHtmlEscaped()));
        return;
    }
    sendRemoteThumbnail();
    refreshView();
}

void TileViewer::sendRemoteThumbnail()
{
    // Without a connected remote the parser drops its messages; the
    // thumbnail is only worth making for one.
    if (m_server.isConnected())
        m_parser->sendThumbnailChanged(m_imageManager.makeThumbnail(m_remoteThumbSize));
}
