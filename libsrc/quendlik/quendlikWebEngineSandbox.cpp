/*
 * Judges from a snapshot of the user ids and two environment variables whether the web engine
 * could start, and lets a root process switch the sandbox off. The preparation step takes a fresh
 * snapshot and writes the variable only when that judgement reports a problem.
 */
#include "quendlikWebEngineSandbox.h"

#include <QCoreApplication>
#include <QList>

#include <unistd.h>

namespace {

const char kDisableSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";
const char kEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
const char kNoSandboxFlag[] = "--no-sandbox";

bool sandboxIsOff(const XRWebEngineEnvironment &env)
{
    // An empty value is taken as not set: whether the engine counts it is
    // not to be relied on.
    if (!env.disableSandbox.isEmpty())
        return true;
    // simplified() turns tabs and repeated spaces into single ones, so each switch becomes one
    // entry; only an entry equal to the whole flag counts.
    const QList<QByteArray> flags = env.engineFlags.simplified().split(' ');
    return flags.contains(QByteArray(kNoSandboxFlag));
}

} // namespace

XRWebEngineEnvironment xrWebEngineEnvironment()
{
    XRWebEngineEnvironment env;
    env.root = getuid() == 0 || geteuid() == 0;
    env.disableSandbox = qgetenv(kDisableSandboxVariable);
    env.engineFlags = qgetenv(kEngineFlagsVariable);
    return env;
}

QString xrWebEngineStartProblem(const XRWebEngineEnvironment &env)
{
    if (!env.root || sandboxIsOff(env))
        return QString();
    return QCoreApplication::translate("XRWebEngine",
                                       "its web engine does not run as root with the sandbox on; run the program "
                                       "as another user, or set %1=1 before it starts")
        .arg(QLatin1String(kDisableSandboxVariable));
}

bool xrPrepareWebEngineForRoot()
{
    if (xrWebEngineStartProblem(xrWebEngineEnvironment()).isEmpty())
        return false;
    // A second call then finds the sandbox off and returns false.
    return qputenv(kDisableSandboxVariable, "1");
}
