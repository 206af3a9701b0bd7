// The remote's requests take effect in the order it sent them.
//
// The server hands the frames on one by one, each after the receivers of
// the one before have returned, so a request applied inside its receiver is
// in order by itself, a load included. Two loads of the remote's are not
// applied there: a file sent over, loaded from the event loop once the frame
// that carried it is let go, and a load that must wait because another load
// or operation holds the image manager (the remote's frame came in during
// its progress events). Until such a load has run, the server's reader is
// held: a "PAGE_CHANGED" sent behind a file then acts on that file, not on
// the one shown before it.
#include "tileviewer.h"

#include <QTimer>

void TileViewer::loadForRemote(const QString &name, int page, std::shared_ptr<const JXOpenedFile> opened)
{
    loadFile(name, page, std::move(opened));
    // Still waiting: taken up when the running load returns (runLoads) or
    // the manager is free again (runDeferredLoad).
    if (m_pendingLoad)
        m_remoteWaitsForLoad = true;
    updateRemoteHold();
}

void TileViewer::loadRemoteFileLater(const QString &target)
{
    ++m_remoteFilesToLoad;
    updateRemoteHold();
    QTimer::singleShot(0, this, [this, target] {
        --m_remoteFilesToLoad;
        loadForRemote(target, -1);
    });
}

void TileViewer::updateRemoteHold()
{
    const bool hold = m_remoteWaitsForLoad || m_remoteFilesToLoad > 0;
    if (hold == m_server.isReadingHeld())
        return;
    if (hold)
        m_server.holdReading();
    else
        m_server.resumeReading();
}
