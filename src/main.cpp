// Start-up of the wall display program: reads the command line, hands the
// file to a running viewer when asked to keep one instance, builds the main
// window, applies the start-up options in a fixed order, shows the window
// and runs the event loop, which loads the named file first.
#include "commandline.h"
#include "dsingleapplication.h"
#include "quendlikWebEngineSandbox.h"
#include "tileviewer.h"
#include "tileviewer_options.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

namespace {

const char kApplicationId[] = "JX";
const char kFileMessagePrefix[] = "-file ";

} // namespace

int main(int argc, char **argv)
{
    // Image pixels must land on screen pixels one to one on the wall: with
    // high-DPI scaling a display image would be stretched by the device
    // pixel ratio and blurred. The user may still ask for scaling explicitly.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    // Usage and unknown options need no display: they are answered before
    // the application object, which would end the program when no display
    // can be opened.
    const JXStartOptions early = parseStartOptions(withoutQtOptions(commandLineArguments(argc, argv)));
    int exitCode = 0;
    if (endsAtCommandLine("jx", early.help, early.unknownOption, startOptionsHelp(), &exitCode))
        return exitCode;

    // The repository browser's web engine ends the process of a root user
    // whose sandbox is on; the environment is changed here, while this is
    // the only thread.
    xrPrepareWebEngineForRoot();

    // The repository browser's web view shares the application's GL
    // contexts, which must be set up before the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // After Qt took its own options (-platform ...) out of the arguments,
    // and before any window opens: what a platform left is checked too.
    const JXStartOptions options = parseStartOptions(QCoreApplication::arguments().mid(1));
    if (endsAtCommandLine("jx", false, options.unknownOption, startOptionsHelp(), &exitCode))
        return exitCode;

    // Never started without "-oneinstance": no port is probed or opened, and
    // later "-oneinstance" starts do not see this viewer.
    DSingleApplication guard(QLatin1String(kApplicationId), false);
    if (options.oneInstance) {
        guard.start();
        if (guard.isRunning()) {
            // The hand-off is not checked: this process ends either way.
            // The running viewer has its own working directory.
            guard.sendMessage(QLatin1String(kFileMessagePrefix) + handOverFileName(options.fileName));
            return 0;
        }
    }

    TileViewer viewer;
    QObject::connect(&guard, &DSingleApplication::messageReceived, &viewer, &TileViewer::onOtherInstanceMessage);

    if (options.fullScreen)
        viewer.fullScreen();
    // The settings may have switched it on already; the option never
    // switches it off.
    if (options.fullVirtual && !viewer.isFullVirtualScreen())
        viewer.fullVirtualScreen();
    if (options.startServer)
        viewer.serverStart();

    viewer.show();
    if (!options.noControls)
        viewer.showControls();

    // The file loads from the event loop: a load lets requests in while it
    // runs, and the quit that one of them may ask for (the remote's close,
    // the window closed) ends only an event loop that runs.
    if (!options.fileName.isEmpty())
        QTimer::singleShot(0, &viewer, [&viewer, file = options.fileName] { viewer.loadFile(file, -1); });
    return app.exec();
}
