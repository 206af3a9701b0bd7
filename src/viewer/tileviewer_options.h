#pragma once
// The command line of the wall display program. Each argument is compared
// whole and case-sensitively with the option texts; every other argument is
// the file name, the last one winning. An argument that begins with "-" and
// is no option of the program is an unknown option, not a file name ("--"
// ends the options: every argument after it is a name). There is no option
// with a value.
#include <QString>
#include <QStringList>

struct JXStartOptions
{
    bool fullScreen = false;   // "-fullscreen", "-fs"
    bool startServer = false;  // "-startserver", "-srv"
    bool noControls = false;   // "-nocontrols", "-noc"
    bool fullVirtual = false;  // "-fullvirtual", "-fv"
    bool oneInstance = false;  // "-oneinstance", "-one"
    bool help = false;         // "-h", "--help"
    QString unknownOption;     // the first unknown option; empty when none
    QString fileName;          // empty when none
};

// The arguments without the program name (QCoreApplication::arguments from
// the second on).
JXStartOptions parseStartOptions(const QStringList &arguments);

// The options the program knows, one line each, after a usage line.
QString startOptionsHelp();

// The file name as the running viewer of "-oneinstance" needs it: relative
// names resolved against this process's working directory; repository
// links ("orbany://") and an empty name unchanged.
QString handOverFileName(const QString &fileName);
