#include "commandline.h"

#include <QLatin1String>

#include <cstdio>

namespace {

struct QtOption
{
    const char *name;
    bool takesValue;
};

// The options of Qt 6's application classes and of its X11 platform; Qt
// also reads each of them with two dashes. A platform that is not used
// leaves its own in the arguments, where the program's check after Qt's
// start still finds them.
const QtOption kQtOptions[] = {
    {"-platform", true},        {"-platformpluginpath", true}, {"-platformtheme", true}, {"-plugin", true},
    {"-qwindowgeometry", true}, {"-qwindowicon", true},        {"-qwindowtitle", true},  {"-geometry", true},
    {"-title", true},           {"-icon", true},               {"-session", true},       {"-style", true},
    {"-stylesheet", true},      {"-qmljsdebugger", true},      {"-display", true},       {"-name", true},
    {"-visual", true},          {"-reverse", false},           {"-testability", false},  {"-widgetcount", false},
    {"-nograb", false},         {"-dograb", false},            {"-qdevel", false},       {"-qdebug", false},
};
// Options that carry their value after "=".
const char *const kQtValueOptions[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

} // namespace

QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList own;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        if (name.startsWith(QLatin1String("--")) && name.size() > 2)
            name.remove(0, 1);
        bool qts = false;
        for (const char *prefix : kQtValueOptions)
            qts = qts || name.startsWith(QLatin1String(prefix));
        for (const QtOption &option : kQtOptions) {
            if (name == QLatin1String(option.name)) {
                qts = true;
                if (option.takesValue)
                    ++i;
                break;
            }
        }
        if (!qts)
            own.append(arguments[i]);
    }
    return own;
}

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool endsAtCommandLine(const char *program, bool help, const QString &unknownOption, const QString &usage,
                       int *exitCode)
{
    if (help) {
        std::fputs(qPrintable(usage), stdout);
        *exitCode = 0;
        return true;
    }
    if (!unknownOption.isEmpty()) {
        std::fprintf(stderr, "%s: unknown option %s\n", program, qPrintable(unknownOption));
        std::fputs(qPrintable(usage), stderr);
        *exitCode = 2;
        return true;
    }
    return false;
}
