#pragma once
// The command line of the remote control: "-connect" connects to the wall
// at once, wherever it stands; "--help" or "-h" asks for the usage. Other
// arguments that are no option are ignored; an argument that begins with
// "-" and is no option of the program is an unknown option ("--" ends the
// options).
#include <QString>
#include <QStringList>

struct JXRemoteOptions
{
    bool connect = false;
    bool help = false;
    QString unknownOption; // the first unknown option; empty when none
};

// The arguments without the program name and without Qt's own options.
JXRemoteOptions parseRemoteOptions(const QStringList &arguments);

// The options the program knows, one line each, after a usage line.
QString remoteOptionsHelp();
