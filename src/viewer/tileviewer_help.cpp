// The Help menu: the help page shipped beside the program, the table of the
// formats the image library reads and writes, and the about box.
#include "tileviewer.h"

#include "dconfig.h"
#include "displayexport.h"

#include <QDesktopServices>
#include <QMessageBox>

void TileViewer::help()
{
    // A missing page is the desktop's to report.
    QDesktopServices::openUrl(helpUrl(applicationDir(), QStringLiteral("orbany.html")));
}

void TileViewer::formats()
{
    QMessageBox::about(nullptr, tr("Formats supported in Orbany"), formatsText());
}

void TileViewer::about()
{
    QMessageBox::about(this, tr("About Orbany"),
                       tr("<h3>Orbany</h3>"
                          "<p>Shows very large scientific images - multi-dimensional light microscopy "
                          "and scanning-probe images - on a tiled display wall, driven from its own "
                          "menus or from the remote control over the network.</p>"));
}
