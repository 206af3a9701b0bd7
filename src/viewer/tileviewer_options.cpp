#include "tileviewer_options.h"

JXStartOptions parseStartOptions(const QStringList &arguments)
{
    JXStartOptions options;
    struct Option
    {
        const char *longForm;
        const char *shortForm;
        bool JXStartOptions::*flag;
    };
    static const Option kOptions[] = {
        {"-fullscreen", "-fs", &JXStartOptions::fullScreen},
        {"-startserver", "-srv", &JXStartOptions::startServer},
        {"-nocontrols", "-noc", &JXStartOptions::noControls},
        {"-fullvirtual", "-fv", &JXStartOptions::fullVirtual},
        {"-oneinstance", "-one", &JXStartOptions::oneInstance},
    };
    for (const QString &argument : arguments) {
        bool matched = false;
        for (const Option &option : kOptions) {
            if (argument == QLatin1String(option.longForm) || argument == QLatin1String(option.shortForm)) {
                options.*option.flag = true;
                matched = true;
                break;
            }
        }
        if (!matched)
            options.fileName = argument;
    }
    return options;
}
