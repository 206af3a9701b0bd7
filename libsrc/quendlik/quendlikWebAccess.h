#pragma once
// XRWebAccessDialog: the modal dialog with which a user browses the Quendle
// repository's web pages inside the viewer and picks an image. It logs in to
// the repository's browser page in an embedded web view and, when a page of
// a resource ("...?resource=<address>") is reached, downloads that image and
// its annotations into the download folder; the caller then opens
// imageFileName().
//
// The password lives in the platform's secure store (XRCredentialStore),
// never in the settings file; the web pages live in a profile of their own
// that keeps nothing on disk.
#include "quendlikAccess.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

class QWebEngineCertificateError;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class XRCredentialStore;

namespace Ui {
class QuendlikWebAccessDialog;
}

// A page that asks for a new window loads in the same view.
class XRWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit XRWebView(QWidget *parent = nullptr);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
};

// Puts certificate errors to the user once per host, port and certificate:
// a certificate accepted at a host is not asked about again while the page
// lives, another one at that host is.
//
// Shows no error page of the engine's (its codes say nothing to a user; the
// dialog says what went wrong), and asks nobody for credentials: a page
// that wants other ones than those sent fails.
//
// Keeps the credentials of the first page with its server: the engine
// would follow a redirect of that page to another server with the header
// fields it was given, so such a redirect fails instead (as a redirect
// fails for the requests of XRAccess).
class XRWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    XRWebPage(QWebEngineProfile *profile, QObject *parent);

    // The next navigation carries credentials for server: its redirects may
    // not leave server's origin. Ends with the navigation after it.
    void guardFirstPage(const QUrl &server);

signals:
    // The first page was sent on to url, on another server: it fails.
    void firstPageRedirectRefused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void onCertificateError(const QWebEngineCertificateError &error);

    // The certificates the user accepted despite their errors, by host key
    // ("host:port"): another certificate at that host, which may be another
    // party's, is asked about anew.
    QHash<QString, QList<QSslCertificate>> m_acceptedCertificates;
    QUrl m_guardedOrigin;
    bool m_firstNavigationPending = false;
};

class XRWebAccessDialog : public QDialog
{
    Q_OBJECT

public:
    // The repository server named when the settings name none.
    static const char kDefaultServer[];

    // store keeps the password; null for the platform's secure store.
    explicit XRWebAccessDialog(XRCredentialStore *store = nullptr);
    ~XRWebAccessDialog() override;

    XRAccess &access() { return m_access; }
    XRWebView *webView() const { return m_webView; }

public slots:
    // Browse: stores the server, the user and the password and loads the
    // server's browser page with the credentials.
    void onSearch();
    void onReject();
    void onAccept();
    // Downloads the resource of the page shown and accepts once the image
    // is stored; says why when the page is no image's or the download
    // failed, and stays open.
    void onDownload();
    void setPath(QString v);
    QString downloadPath();
    // Full paths of the image and annotation files stored; empty when none.
    QString imageFileName();
    QString gobFileName();
    void startProcess();
    void inProcess(int done, int total, QString text);
    void finishProcess();
    // Closing ends the running transfer and every later step of a download.
    void reject() override;

private slots:
    // True when the image was stored; says why not, unless closed.
    bool doDownload(QUrl url);
    // Says in words why a page failed to load.
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onWebReadProgress(int done);
    void onHttpReadProgress(int done, int total);
    void onUrlChanged(QUrl url);
    void onPathLabelLinkActivated(QString link);

private:
    // The line below the web view; hidden while text is empty.
    void showMessage(const QString &text);
    // After a page failed: a blank view and no address in the progress line.
    void clearPage();
    // Downloads resource (null: the page is no image's) and accepts.
    void openResource(const QString &resource);

    std::unique_ptr<Ui::QuendlikWebAccessDialog> m_ui;
    XRAccess m_access;
    std::unique_ptr<XRCredentialStore> m_ownStore;
    XRCredentialStore *m_store = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    XRWebView *m_webView = nullptr;
    XRWebPage *m_page = nullptr;
    QElapsedTimer m_progressTime;
    QString m_downloadPath;
    QString m_imageFileName;
    QString m_gobFileName;
    bool m_downloading = false;
    bool m_closed = false;
    // The first page was sent on to another server; its load fails next.
    bool m_redirectRefused = false;
};
