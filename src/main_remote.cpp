// Start-up of the remote control: one main window, connected at once with
// "-connect" (before the window is shown), until its last window closes.
#include "commandline.h"
#include "jxremotewidget.h"
#include "remoteoptions.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Usage and unknown options are answered before the application object,
    // which ends the program when no display can be opened.
    const JXRemoteOptions early = parseRemoteOptions(withoutQtOptions(commandLineArguments(argc, argv)));
    int exitCode = 0;
    if (endsAtCommandLine("jxremote", early.help, early.unknownOption, remoteOptionsHelp(), &exitCode))
        return exitCode;

    QApplication app(argc, argv);
    // Qt has taken its own options now: what a platform left is checked too.
    const JXRemoteOptions options = parseRemoteOptions(app.arguments().mid(1));
    if (endsAtCommandLine("jxremote", false, options.unknownOption, remoteOptionsHelp(), &exitCode))
        return exitCode;

    JXRemoteWidget window;
    if (options.connect)
        window.clientConnect();
    window.show();
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    return app.exec();
}
