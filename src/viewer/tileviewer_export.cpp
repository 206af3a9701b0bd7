// Export of what the wall shows: the canvas's drawing surface as the user
// sees it (the visible part of the image through the current channels and
// tables, the grey ground around an image smaller than the surface, and the
// scale bar and metadata bar where they are shown), as a PNG file, on the
// clipboard or on a printer.
#include "tileviewer.h"

#include "dconfig.h"
#include "displayexport.h"
#include "scalebar.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>

#include <algorithm>
#include <cmath>

QImage TileViewer::renderDisplayImage()
{
    if (!m_canvas || m_imageManager.isEmpty())
        return QImage();
    const QRectF visible = m_canvas->visibleRect();
    const QSize visibleSize(int(visible.width()), int(visible.height()));
    if (visibleSize.isEmpty())
        return QImage();
    // The whole drawing surface, as the user sees it: an image smaller than
    // the surface lies on the grey ground where the canvas puts it, and the
    // overlays in the surface's corners (outside such an image) are kept.
    const QSize size = m_canvas->surface->size();
    if (size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    image.fill(QColor::fromRgb(DScrollImageView::kGroundColor));
    QPainter painter(&image);
    drawVisibleImage(painter, visible, m_canvas->imageOffset);
    drawOverlays(painter);
    return image;
}

void TileViewer::drawVisibleImage(QPainter &painter, const QRectF &visible, QPoint at)
{
    // renderArea clips to its display image (the desktop's size) and keeps
    // older pixels outside; rendering in pieces that fit leaves none unset.
    const QSize limit = m_imageManager.displayImageSize();
    if (limit.isEmpty())
        return;
    const QSize size(int(visible.width()), int(visible.height()));
    // Whole pixels as the canvas takes them, so the export is what it draws.
    const QPoint origin(int(std::trunc(visible.x())), int(std::trunc(visible.y())));
    for (int y = 0; y < size.height(); y += limit.height()) {
        for (int x = 0; x < size.width(); x += limit.width()) {
            const QSize pieceSize(std::min(limit.width(), size.width() - x), std::min(limit.height(), size.height() - y));
            const QImage *rendered = m_imageManager.renderArea(QRect(origin + QPoint(x, y), pieceSize));
            if (rendered && !rendered->isNull())
                painter.drawImage(at + QPoint(x, y), *rendered, QRect(QPoint(0, 0), pieceSize), Qt::ColorOnly);
        }
    }
}

void TileViewer::drawOverlays(QPainter &painter)
{
    // Each shown overlay exactly as it paints itself over the canvas, in
    // the order the window stacks them.
    const QPoint surfaceOrigin = overlayOrigin();
    for (QObject *child : children()) {
        auto *overlay = qobject_cast<QWidget *>(child);
        if (!overlay || (overlay != m_scaleBar && overlay != m_metadataBar) || !overlay->isVisible())
            continue;
        overlay->render(&painter, overlay->pos() - surfaceOrigin, QRegion(), QWidget::DrawChildren);
    }
}

bool TileViewer::saveDisplayTo(const QString &fileName)
{
    const QImage image = renderDisplayImage();
    if (image.isNull())
        return false;
    if (!image.save(fileName, "PNG")) {
        operationMessage(MsgWarning, tr("Cannot save %1.").arg(fileName.toHtmlEscaped()));
        return false;
    }
    return true;
}

void TileViewer::saveDisplay()
{
    if (!m_canvas || m_canvas->visibleRect().isEmpty())
        return;
    const QString proposed = displayExportName(m_config->getPath(QStringLiteral("ImagePath")));
    const QString chosen = QFileDialog::getSaveFileName(nullptr, tr("Save Display Image"), proposed,
                                                        tr("Portable Network Graphics (*.png)"));
    if (chosen.isEmpty())
        return;
    saveDisplayTo(withPngSuffix(chosen));
}

void TileViewer::saveDisplayClipboard()
{
    const QImage image = renderDisplayImage();
    if (!image.isNull())
        QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
}

bool TileViewer::printDisplayTo(QPrinter *printer)
{
    const QImage image = renderDisplayImage();
    if (!printer || image.isNull())
        return false;
    const PrintPlacement placement =
        printPlacement(printer->pageRect(QPrinter::DevicePixel).toRect(),
                       printer->paperRect(QPrinter::DevicePixel).toRect(), image.size());
    QPainter painter;
    if (placement.scale <= 0 || !painter.begin(printer))
        return false;
    painter.save();
    painter.translate(placement.centre);
    painter.scale(placement.scale, placement.scale);
    painter.translate(placement.imageOffset);
    painter.drawImage(QPoint(0, 0), image);
    painter.restore();
    return painter.end();
}

void TileViewer::printDisplay()
{
    if (!m_canvas || m_canvas->visibleRect().isEmpty())
        return;
    QPrintDialog dialog(&m_printer, this);
    if (dialog.exec() == QDialog::Accepted)
        printDisplayTo(&m_printer);
}
