#pragma once
// The web engine behind the repository browser runs its pages in a sandbox
// that refuses the root user: started by a process of root with the sandbox
// on, the engine ends the whole process at once. A program run as root
// therefore turns the sandbox off for itself before the engine starts (the
// pages shown are the configured repository's own), and the browser is
// opened only once the engine is known to start.
#include <QByteArray>
#include <QString>

// What the engine looks at when it starts.
struct XRWebEngineEnvironment
{
    // The real or the effective user is root.
    bool root = false;
    // The value of QTWEBENGINE_DISABLE_SANDBOX (null when it is not set).
    QByteArray disableSandbox;
    // The value of QTWEBENGINE_CHROMIUM_FLAGS, the engine's own switches.
    QByteArray engineFlags;
};

// This process's user and environment.
XRWebEngineEnvironment xrWebEngineEnvironment();

// Why the engine would end the process if it started in env; empty when it
// starts.
QString xrWebEngineStartProblem(const XRWebEngineEnvironment &env);

// In a process of root whose sandbox is still on, turns it off
// (QTWEBENGINE_DISABLE_SANDBOX); true when it did. Changes the environment:
// call it from main before the application object, while no other thread
// runs.
bool xrPrepareWebEngineForRoot();
