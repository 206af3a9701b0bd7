/*
 * Turns the command line into a JXRemoteOptions and supplies the matching help text; parsing
 * prints nothing and just records what it found.
 */
#include "remoteoptions.h"

namespace {

const char kConnect[] = "-connect";
const char kHelp[] = "--help";
const char kShortHelp[] = "-h";
const char kEndOfOptions[] = "--";

} // namespace

JXRemoteOptions parseRemoteOptions(const QStringList &arguments)
{
    JXRemoteOptions options;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String(kEndOfOptions))
            break;
        // Repeated options are harmless. Of several unknown ones the first is kept, while a lone
        // dash and words without a dash are skipped silently.
        if (argument == QLatin1String(kConnect))
            options.connect = true;
        else if (argument == QLatin1String(kHelp) || argument == QLatin1String(kShortHelp))
            options.help = true;
        else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && options.unknownOption.isEmpty())
            options.unknownOption = argument;
    }
    return options;
}

QString remoteOptionsHelp()
{
    return QStringLiteral("Usage: jxremote [options]\n"
                          "  -connect      connect to the wall at start\n"
                          "  --help, -h    print these options and end\n");
}
