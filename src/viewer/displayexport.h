#pragma once
// The testable cores of the wall's display export and Help menu: the file
// names proposed and taken for a saved display, where a printed display goes
// on the page, the formats text and the help page's address. The window's
// commands (tileviewer_export.cpp, tileviewer_help.cpp) only add the dialogs.
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

// The proposed name of an exported display: the image's full name with
// ".display.png" appended.
QString displayExportName(const QString &imagePath);
// The name written: ".png" appended unless the chosen name, lower-cased,
// already ends with it.
QString withPngSuffix(const QString &chosen);

// How the display image goes on a printed page: translate the painter to
// `centre`, scale by `scale`, translate by `imageOffset`, draw at (0, 0).
struct PrintPlacement
{
    double scale = 0.0;
    QPoint centre;
    QPoint imageOffset;
};
// The image fitted into the printable area, keeping its aspect ratio, and
// centred in it (halves in integers). A null placement (scale 0) for an
// empty image or page.
PrintPlacement printPlacement(const QRect &page, const QRect &paper, const QSize &image);

// The Formats box's text: the heading, then the format table.
QString formatsText();
// The help page shipped beside a program in `programDir`, as a local file URL.
QUrl helpUrl(const QString &programDir, const QString &page);
