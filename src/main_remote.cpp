// Start-up of the remote control: one main window, connected at once with
// "-connect" (before the window is shown), until its last window closes.
#include "jxremotewidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool connectNow = JXRemoteWidget::connectRequested(app.arguments().mid(1));

    JXRemoteWidget window;
    if (connectNow)
        window.clientConnect();
    window.show();
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    return app.exec();
}
