#pragma once
// What the two programs do with their command lines before Qt is started:
// usage and unknown options are answered without a display, so that a
// missing or unreachable one cannot end the program first.
#include <QString>
#include <QStringList>

// The arguments (without the program name) less the options that Qt's
// application object takes for itself, with their values: "-platform xcb",
// "-style=fusion", "--display :1" and the like. What is left is the
// program's own.
QStringList withoutQtOptions(const QStringList &arguments);

// The arguments of argv from the second on, as Qt reads them.
QStringList commandLineArguments(int argc, char **argv);

// Answers a command line that asks for usage (on stdout) or holds an unknown
// option (named on stderr, with the usage): true when the program ends here,
// with `exitCode` 0 or 2. False, and nothing printed, otherwise.
bool endsAtCommandLine(const char *program, bool help, const QString &unknownOption, const QString &usage,
                       int *exitCode);
