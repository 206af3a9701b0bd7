#pragma once
// The command line of the wall display program. Each argument is compared
// whole and case-sensitively with the option texts; every other argument is
// the file name, the last one winning. There is no option with a value, no
// help text and no error: a misspelt option is taken as a file name, whose
// load then fails with the usual banner.
#include <QString>
#include <QStringList>

struct JXStartOptions
{
    bool fullScreen = false;   // "-fullscreen", "-fs"
    bool startServer = false;  // "-startserver", "-srv"
    bool noControls = false;   // "-nocontrols", "-noc"
    bool fullVirtual = false;  // "-fullvirtual", "-fv"
    bool oneInstance = false;  // "-oneinstance", "-one"
    QString fileName;          // empty when none
};

// The arguments without the program name (QCoreApplication::arguments from
// the second on).
JXStartOptions parseStartOptions(const QStringList &arguments);
