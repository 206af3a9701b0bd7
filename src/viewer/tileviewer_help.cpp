// The Help menu: the help page shipped beside the program, the table of the
// formats the image library reads and writes, and the about box.
#include "tileviewer.h"

#include "dconfig.h"
#include "displayexport.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>

void TileViewer::help()
{
    // A missing page is the desktop's to report.
    const QUrl page = helpUrl(applicationDir(), QStringLiteral("orbany.html"));
    if (QDesktopServices::openUrl(page))
        return;
    // No program of the desktop opens the page (a bare X session on the
    // wall): without a word nothing would be seen, so the user is told where
    // the page is, to open it some other way.
    auto *box = new QMessageBox(QMessageBox::Information, tr("Help"),
                                tr("No program on this desktop opens the help page. It is here:\n%1")
                                    .arg(QDir::toNativeSeparators(page.toLocalFile())),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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
