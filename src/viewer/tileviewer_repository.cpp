// The wall's two roads to the image repository: "orbany://" links, which
// are downloaded before they are loaded, and the browser dialog of File >
// "&Open from Quendlik...".
//
// A link carries the user's password in its query: it is read here and
// handed to the downloader only, never shown, printed or stored. A download
// that stores no image says why in a warning banner, in the downloader's
// words, which name the server by host and port alone.
#include "tileviewer.h"

#include "dconfig.h"
#include "quendlikAccessWrapper.h"
#include "quendlikWebAccess.h"
#include "quendlikWebEngineSandbox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// How often a running download looks whether its operation was cancelled
// (a new load, the remote): a stalled transfer sends no progress that could
// carry the news.
constexpr int kCancelPollMs = 20;

// The status field's line, and with the reason escaped the banner's, after
// a link that stored no image.
QString repositoryFailureText(const QString &reason)
{
    return QCoreApplication::translate("TileViewer", "Cannot open the repository link: %1.").arg(reason.simplified());
}

} // namespace

QString TileViewer::downloadRepositoryLink(const QString &link)
{
    const QUrlQuery items(QUrl(link, QUrl::TolerantMode));
    const QString address = items.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    if (address.isEmpty()) {
        // Nothing is asked of the server, so no operation ran; the status
        // field says why all the same.
        const QString reason = tr("it names no image (no \"url\" item)");
        m_operationLabel->setText(repositoryFailureText(reason));
        operationMessage(MsgWarning, repositoryFailureText(reason));
        return QString();
    }
    XRAccessWrapper wrapper;
    wrapper.setDownloadPath(m_config->getPath(QStringLiteral("DownloadPath")));
    wrapper.setUserName(items.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded));
    wrapper.setPassword(items.queryItemValue(QStringLiteral("pass"), QUrl::FullyDecoded));
    wrapper.access().setTransferTimeout(setting(QStringLiteral("RepositoryStallTimeout")).toInt());
    connect(&wrapper, &XRAccessWrapper::inProcess, this, &TileViewer::operationProgressDT);

    operationStart(true);
    QTimer cancelPoll;
    cancelPoll.setInterval(kCancelPollMs);
    connect(&cancelPoll, &QTimer::timeout, &wrapper, [this, &wrapper] {
        if (!isOperationRunning())
            wrapper.doCancel();
    });
    cancelPoll.start();
    wrapper.doDownload(QUrl(address));
    cancelPoll.stop();
    const bool cancelled = !isOperationRunning();
    // The reason names the server by host and port: neither the link nor
    // its credentials.
    if (cancelled || wrapper.errorString().isEmpty()) {
        operationStop();
        return cancelled ? QString() : wrapper.imageFileName();
    }
    operationFailed(repositoryFailureText(wrapper.errorString()));
    operationMessage(MsgWarning, repositoryFailureText(wrapper.errorString().toHtmlEscaped()));
    return QString();
}

void TileViewer::openQuendlik()
{
    // Started as root with the engine's sandbox on, the dialog's web engine
    // would end the program; main turns the sandbox off for root, and what
    // still stands in the way is said instead.
    const QString problem = xrWebEngineStartProblem(xrWebEngineEnvironment());
    if (!problem.isEmpty()) {
        operationMessage(MsgWarning, tr("Cannot open the repository browser: %1.").arg(problem.toHtmlEscaped()));
        return;
    }
    XRWebAccessDialog dialog;
    dialog.setPath(m_config->getPath(QStringLiteral("DownloadPath")));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_config->setPath(QStringLiteral("DownloadPath"), dialog.downloadPath());
    loadFile(dialog.imageFileName(), -1);
}
