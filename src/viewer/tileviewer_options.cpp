/*
 * Turns the command line into a JXStartOptions, builds the help text and prepares a file name for
 * use by another process. Parser and help both walk kOptions, so a new row there reaches both. No
 * state is kept between calls.
 */
#include "tileviewer_options.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char kRepositoryScheme[] = "orbany://";

struct Option
{
    const char *longForm;
    const char *shortForm;
    // The member this row sets, so one loop serves every option.
    bool JXStartOptions::*flag;
    const char *meaning;
};

const Option kOptions[] = {
    {"-fullscreen", "-fs", &JXStartOptions::fullScreen, "show the window full screen"},
    {"-startserver", "-srv", &JXStartOptions::startServer, "start the remote-control server"},
    {"-nocontrols", "-noc", &JXStartOptions::noControls, "start without the controls"},
    {"-fullvirtual", "-fv", &JXStartOptions::fullVirtual, "cover the whole virtual desktop"},
    {"-oneinstance", "-one", &JXStartOptions::oneInstance, "hand the file to a running viewer and end"},
    {"--help", "-h", &JXStartOptions::help, "print these options and end"},
};

} // namespace

JXStartOptions parseStartOptions(const QStringList &arguments)
{
    JXStartOptions options;
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        // Only the first "--" is consumed; a second one becomes the file name.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        bool matched = false;
        for (const Option &option : kOptions) {
            if (!optionsEnded &&
                (argument == QLatin1String(option.longForm) || argument == QLatin1String(option.shortForm))) {
                options.*option.flag = true;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // A lone "-" fails the size test and counts as a file name.
        if (!optionsEnded && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            // Later unknown options are skipped, yet parsing goes on, so a "-h" after one still
            // counts.
            if (options.unknownOption.isEmpty())
                options.unknownOption = argument;
            continue;
        }
        options.fileName = argument;
    }
    return options;
}

QString startOptionsHelp()
{
    QString text = QStringLiteral("Usage: jx [options] [file]\n");
    for (const Option &option : kOptions) {
        const QString forms = QStringLiteral("%1, %2").arg(QLatin1String(option.longForm), QLatin1String(option.shortForm));
        // The negative width pads on the right: "-fullscreen, -fs" has 16 characters and gets 6
        // spaces.
        text += QStringLiteral("  %1  %2\n").arg(forms, -22).arg(QLatin1String(option.meaning));
    }
    return text;
}

QString handOverFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName.startsWith(QLatin1String(kRepositoryScheme)))
        return fileName;
    // The file need not exist: in /data, "a/../b.tif" becomes "/data/b.tif".
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}
