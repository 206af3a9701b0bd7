/*
 * Stateless helpers that build export file names, the placement of a printed image, the HTML
 * format list and local help URLs.
 */
#include "displayexport.h"

#include "formatmanager.h"

QString displayExportName(const QString &imagePath)
{
    // The image's own extension stays, so a.tif and a.png get different export names.
    return imagePath + QStringLiteral(".display.png");
}

QString withPngSuffix(const QString &chosen)
{
    // Case is ignored: "a.PNG" stays as typed, while "a.jpg" becomes "a.jpg.png".
    if (chosen.toLower().endsWith(QLatin1String(".png")))
        return chosen;
    return chosen + QStringLiteral(".png");
}

PrintPlacement printPlacement(const QRect &page, const QRect &paper, const QSize &image)
{
    PrintPlacement placement;
    if (image.isEmpty() || page.isEmpty())
        return placement;
    // The smaller ratio fits both sides: 4000x1000 on a 2000x2000 page gives min(0.5, 2) = 0.5.
    placement.scale = std::min(double(page.width()) / image.width(), double(page.height()) / image.height());
    placement.centre = QPoint(paper.x() + page.width() / 2, paper.y() + page.height() / 2);
    placement.imageOffset = QPoint(-(image.width() / 2), -(image.height() / 2));
    return placement;
}

QString formatsText()
{
    const FormatManager manager;
    return QStringLiteral("<h3>Orbany supported formats:</h3>") +
           QString::fromStdString(manager.formatsAsHtml());
}

QUrl helpUrl(const QString &programDir, const QString &page)
{
    // A "#" in page becomes part of the path, not a fragment.
    return QUrl::fromLocalFile(programDir + QStringLiteral("/doc/") + page);
}
