// The repository browser dialog: the form, Browse, the progress display,
// the downloads of resource pages, the folder link and the certificate
// question of the web pages.
//
// Credentials go with the first page only, in two header fields of its
// request, and never along a redirect of it to another server (the page
// refuses that navigation); later pages are the engine's own requests,
// without them. The downloads send them only to the configured server: a
// resource address elsewhere is asked without them.
//
// What fails is said in words on the line below the web view (a page that
// did not load, a page that is no image's, a download that stored no
// image), and the dialog stays open.
#include "quendlikWebAccess.h"

#include "quendlikCredentialStore.h"
#include "quendlikInternal.h"
#include "ui_quendlikWebAccessDialog.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslSocket>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

const char XRWebAccessDialog::kDefaultServer[] = "127.0.0.1:8080";

namespace {

const char kOrganization[] = "Kelvanor";
const char kApplication[] = "Quendlik";
const char kCredentialService[] = "Kelvanor Quendlik";
const char kBrowserPath[] = "/quendlik/browser";
const char kBrowserAgent[] = "QuendleBrowser 1.0";
const char kResourceMarker[] = "?resource=";
// What the view shows after a page failed: the page before it was another
// server's, or another user's.
const char kBlankPage[] = "about:blank";
constexpr qint64 kProgressGateMs = 400;
constexpr int kHttpUnauthorized = 401;

// The engine's network error codes that a user can act on.
enum EngineError {
    kAborted = -3, // a navigation given up for another (or refused)
    kTimedOut = -7,
    kConnectionClosed = -100,
    kConnectionReset = -101,
    kConnectionRefused = -102,
    kNameNotResolved = -105,
    kInternetDisconnected = -106,
    kAddressUnreachable = -109,
    kConnectionTimedOut = -118,
    kNameResolutionFailed = -137,
    kUnsafePort = -312,
};

QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganization),
                     QLatin1String(kApplication));
}

// The server address as Browse completes it: "http://" in front of a bare
// host name.
QString completedAddress(const QString &text)
{
    QString address = text.trimmed();
    if (!address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("http://"));
    return address;
}

// The password of a user on a server is kept under both names.
QString passwordKey(const QString &user, const QString &server)
{
    return user + QLatin1Char('@') + completedAddress(server);
}

// The resource address of a page URL: what follows its last "?resource=";
// a null text when it has none.
QString resourceOf(const QString &pageUrl)
{
    if (!pageUrl.contains(QLatin1String(kResourceMarker)))
        return QString();
    static const QRegularExpression upToResource(QStringLiteral("^.*\\?resource="));
    return QString(pageUrl).remove(upToResource);
}

QUrl originOf(const QUrl &url)
{
    QUrl origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    origin.setScheme(origin.scheme().toLower());
    origin.setHost(origin.host().toLower());
    origin.setPort(xr::effectivePort(origin));
    return origin;
}

// Why a page did not load, in words; empty for a navigation given up.
QString pageFailure(const QWebEngineLoadingInfo &info)
{
    const QUrl url = info.url();
    const QString server = xr::serverOf(url);
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        if (info.errorCode() == kHttpUnauthorized)
            return XRWebAccessDialog::tr("%1 refused the user name or password (HTTP 401)").arg(server);
        return XRWebAccessDialog::tr("%1 answered HTTP %2").arg(server).arg(info.errorCode());
    }
    if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)
        return XRWebAccessDialog::tr("the certificate of %1 was not accepted").arg(server);
    switch (info.errorCode()) {
    case kAborted:
        return QString();
    case kConnectionRefused:
        return XRWebAccessDialog::tr("%1 refused the connection: check the Url and that the server is running")
            .arg(server);
    case kNameNotResolved:
    case kNameResolutionFailed:
        return XRWebAccessDialog::tr("the host %1 was not found").arg(url.host());
    case kTimedOut:
    case kConnectionTimedOut:
        return XRWebAccessDialog::tr("the connection to %1 timed out").arg(server);
    case kConnectionClosed:
    case kConnectionReset:
        return XRWebAccessDialog::tr("%1 closed the connection").arg(server);
    case kAddressUnreachable:
        return XRWebAccessDialog::tr("%1 cannot be reached").arg(server);
    case kInternetDisconnected:
        return XRWebAccessDialog::tr("this computer is not connected to a network");
    case kUnsafePort:
        return XRWebAccessDialog::tr("the browser does not connect to port %1").arg(originOf(url).port());
    default:
        return XRWebAccessDialog::tr("%1 did not answer as expected (%2)").arg(server, info.errorString());
    }
}

} // namespace

XRWebView::XRWebView(QWidget *parent)
    : QWebEngineView(parent)
{
}

QWebEngineView *XRWebView::createWindow(QWebEnginePage::WebWindowType)
{
    return this;
}

XRWebPage::XRWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(this, &QWebEnginePage::certificateError, this, &XRWebPage::onCertificateError);
    // Left unanswered, the engine asks again and again and ends in an error
    // of its own; a null authenticator gives up at once.
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl &, QAuthenticator *authenticator) { *authenticator = QAuthenticator(); });
}

void XRWebPage::guardFirstPage(const QUrl &server)
{
    m_guardedOrigin = originOf(server);
    m_firstNavigationPending = true;
}

bool XRWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame || m_guardedOrigin.isEmpty())
        return true;
    if (type == NavigationTypeRedirect) {
        if (originOf(url) == m_guardedOrigin)
            return true;
        qDebug().noquote() << "Quendlik: not following the first page to" << url.toString(QUrl::RemoveUserInfo);
        emit firstPageRedirectRefused(url);
        return false;
    }
    // The first page itself; any navigation after it carries none of our
    // fields.
    if (m_firstNavigationPending)
        m_firstNavigationPending = false;
    else
        m_guardedOrigin.clear();
    return true;
}

void XRWebPage::onCertificateError(const QWebEngineCertificateError &error)
{
    const QString key = xr::serverOf(error.url());
    // A certificate the engine names none of is never taken as known.
    const QSslCertificate certificate = error.certificateChain().value(0);
    const auto known = [this, key, certificate] {
        return !certificate.isNull() && m_acceptedCertificates.value(key).contains(certificate);
    };
    QWebEngineCertificateError pending = error;
    if (known()) {
        pending.acceptCertificate();
        return;
    }
    // The engine waits for the answer; the question runs outside its call.
    pending.defer();
    const QPointer<XRWebPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pending, key, certificate, known]() mutable {
            // Several requests may meet the certificate before one question
            // about it is answered.
            if (self && known()) {
                pending.acceptCertificate();
                return;
            }
            const QString question =
                tr("SSL Errors:\n\n%1\n\n%2\n\nDo you want to ignore these errors for this host?")
                    .arg(pending.url().toString(QUrl::RemoveUserInfo), pending.description());
            const auto answer = QMessageBox::warning(nullptr, QCoreApplication::applicationName(), question,
                                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer == QMessageBox::Yes && self) {
                if (!certificate.isNull())
                    self->m_acceptedCertificates[key].append(certificate);
                pending.acceptCertificate();
            } else {
                pending.rejectCertificate();
            }
        },
        Qt::QueuedConnection);
}

XRWebAccessDialog::XRWebAccessDialog(XRCredentialStore *store)
    : m_ui(std::make_unique<Ui::QuendlikWebAccessDialog>())
    , m_store(store)
{
    if (!m_store) {
        m_ownStore = std::make_unique<XRKeychainStore>(QLatin1String(kCredentialService));
        m_store = m_ownStore.get();
    }
    setObjectName(QStringLiteral("QuendlikAccess"));
    m_ui->setupUi(this);
    setPath(QDir::currentPath());

    // Off the record: pages, cookies and cache of a logged-in session stay
    // in memory.
    m_profile = new QWebEngineProfile(this);
    m_webView = new XRWebView(m_ui->groupBox);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_page = new XRWebPage(m_profile, m_webView);
    m_webView->setPage(m_page);
    m_ui->verticalLayout->addWidget(m_webView, 1);

    QSettings stored = settings();
    m_ui->urlEdit->setText(stored.value(QStringLiteral("url"), QLatin1String(kDefaultServer)).toString());
    m_ui->userEdit->setText(stored.value(QStringLiteral("user")).toString());
    m_ui->autoLoadCheck->setChecked(stored.value(QStringLiteral("AutoLoad"), false).toBool());
    const std::optional<QString> password =
        m_store->readPassword(passwordKey(m_ui->userEdit->text(), m_ui->urlEdit->text()));
    m_ui->passwordEdit->setText(password ? *password : stored.value(QStringLiteral("passwd")).toString());

    showMessage(QString());
    connect(m_webView, &QWebEngineView::loadProgress, this, &XRWebAccessDialog::onWebReadProgress);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &XRWebAccessDialog::onLoadingChanged);
    connect(m_page, &XRWebPage::firstPageRedirectRefused, this, [this](const QUrl &url) {
        // The page is cleared once its load has failed: a navigation started
        // from here would take the place of that failure.
        m_redirectRefused = true;
        showMessage(tr("Cannot open the repository's page: the server sends it on to %1, "
                       "which is not given the credentials.")
                        .arg(xr::serverOf(url)));
    });
    connect(m_webView, &QWebEngineView::urlChanged, this, &XRWebAccessDialog::onUrlChanged);
    connect(m_ui->backButton, &QPushButton::clicked, m_webView, &QWebEngineView::back);
    connect(m_ui->searchButton, &QPushButton::clicked, this, &XRWebAccessDialog::onSearch);
    connect(&m_access, &XRAccess::dataReadProgress, this, &XRWebAccessDialog::onHttpReadProgress);
    connect(m_ui->cancelButton, &QPushButton::clicked, &m_access, &XRAccess::abort);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
            &XRWebAccessDialog::onReject);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Open), &QPushButton::clicked, this,
            &XRWebAccessDialog::onAccept);
    connect(m_ui->pathLabel, &QLabel::linkActivated, this, &XRWebAccessDialog::onPathLabelLinkActivated);

    if (!QSslSocket::supportsSsl()) {
        QMessageBox::information(nullptr, tr("Quendle Browser"),
                                 tr("This system does not support OpenSSL. SSL websites will not be available."),
                                 QMessageBox::Ok);
    }
}

XRWebAccessDialog::~XRWebAccessDialog()
{
    settings().setValue(QStringLiteral("AutoLoad"), m_ui->autoLoadCheck->isChecked());
    // The page must go before the profile it was made with.
    delete m_webView;
    m_webView = nullptr;
}

void XRWebAccessDialog::onSearch()
{
    const QString address = completedAddress(m_ui->urlEdit->text());
    const QString user = m_ui->userEdit->text();
    const QString password = m_ui->passwordEdit->text();

    QSettings stored = settings();
    stored.setValue(QStringLiteral("url"), address);
    stored.setValue(QStringLiteral("user"), user);
    // The file never keeps the password, not even one it held before.
    stored.remove(QStringLiteral("passwd"));
    stored.sync();
    if (!m_store->writePassword(passwordKey(user, address), password))
        qDebug() << "Quendlik: the password could not be kept in the secure store";

    const QUrl server = QUrl(address).adjusted(QUrl::RemoveUserInfo);
    m_access.setServerUrl(server);
    m_access.setUserName(user);
    m_access.setPassword(password);

    QUrl page = server.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    page.setPath(QLatin1String(kBrowserPath));
    const QString scheme = page.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || page.host().isEmpty()) {
        showMessage(tr("The Url must be an http or https address."));
        return;
    }
    qDebug().noquote() << "Quendlik page:" << page.toString();
    m_ui->progressLabel->setText(page.toString());

    QWebEngineHttpRequest request(page);
    request.setHeader("User-Agent", kBrowserAgent);
    request.setHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64());
    m_page->guardFirstPage(page);
    m_webView->load(request);
}

void XRWebAccessDialog::onReject()
{
    reject();
}

void XRWebAccessDialog::reject()
{
    m_closed = true;
    m_access.abort();
    QDialog::reject();
}

void XRWebAccessDialog::onAccept()
{
    // A request still waiting gives up; the download below clears the flag
    // when it sends its own.
    m_access.abort();
    onDownload();
}

void XRWebAccessDialog::onDownload()
{
    if (m_downloading)
        return;
    openResource(resourceOf(m_webView->url().toString()));
}

void XRWebAccessDialog::openResource(const QString &resource)
{
    if (resource.isNull()) {
        showMessage(tr("This page is not an image: open the page of an image, then press Open."));
        return;
    }
    if (doDownload(QUrl(resource)) && !m_closed)
        accept();
}

void XRWebAccessDialog::showMessage(const QString &text)
{
    m_ui->messageLabel->setText(text);
    m_ui->messageLabel->setVisible(!text.isEmpty());
}

void XRWebAccessDialog::setPath(QString v)
{
    m_downloadPath = v;
    m_ui->pathLabel->setText(QStringLiteral("<a href='#path'>%1</a>%2")
                                 .arg(tr("Downloading to: "), v.toHtmlEscaped()));
}

QString XRWebAccessDialog::downloadPath()
{
    return m_downloadPath;
}

QString XRWebAccessDialog::imageFileName()
{
    return m_imageFileName;
}

QString XRWebAccessDialog::gobFileName()
{
    return m_gobFileName;
}

void XRWebAccessDialog::startProcess()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
}

void XRWebAccessDialog::inProcess(int done, int total, QString text)
{
    if (done != total && m_progressTime.isValid() && m_progressTime.elapsed() < kProgressGateMs)
        return;
    m_ui->progressBar->setMaximum(total);
    m_ui->progressBar->setValue(done);
    m_progressTime.start();
    if (!text.isEmpty())
        m_ui->progressLabel->setText(text);
}

void XRWebAccessDialog::finishProcess()
{
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    m_ui->progressBar->setValue(0);
}

bool XRWebAccessDialog::doDownload(QUrl url)
{
    m_downloading = true;
    showMessage(QString());
    qDebug().noquote() << "Quendlik resource:" << url.toString(QUrl::RemoveUserInfo);
    startProcess();
    m_access.setUserName(m_ui->userEdit->text());
    m_access.setPassword(m_ui->passwordEdit->text());

    const XRDownload download =
        m_access.downloadImage(url, m_downloadPath, QUrl(), [this] { return m_closed; });
    if (!download.imageFileName.isEmpty())
        m_imageFileName = download.imageFileName;
    if (!download.gobFileName.isEmpty())
        m_gobFileName = download.gobFileName;
    if (!download.errorString.isEmpty() && !m_closed)
        showMessage(tr("Cannot download the image: %1.").arg(download.errorString));

    m_ui->progressLabel->clear();
    finishProcess();
    m_downloading = false;
    return download.errorString.isEmpty();
}

void XRWebAccessDialog::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // The blank page put in place of a failed one leaves its message.
    if (info.url() == QUrl(QLatin1String(kBlankPage)))
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (!m_downloading)
            showMessage(QString());
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        const QString reason = pageFailure(info);
        if (!reason.isEmpty() || m_redirectRefused)
            clearPage();
        if (!reason.isEmpty())
            showMessage(tr("Cannot open the repository's page: %1.").arg(reason));
        break;
    }
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A refused redirect may end the load as stopped rather than failed.
        if (m_redirectRefused)
            clearPage();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    m_redirectRefused = false;
}

void XRWebAccessDialog::clearPage()
{
    // The engine shows no page of its own for a failure: the page before it
    // would stay, with its address, as if it were the new server's.
    m_webView->setUrl(QUrl(QLatin1String(kBlankPage)));
    m_ui->progressLabel->clear();
    m_ui->progressBar->setValue(0);
}

void XRWebAccessDialog::onWebReadProgress(int done)
{
    const QUrl url = m_webView->url();
    // The blank page is no progress of the user's, and has no address.
    if (url == QUrl(QLatin1String(kBlankPage)))
        return;
    inProcess(done, 100, url.toString(QUrl::RemoveUserInfo));
}

void XRWebAccessDialog::onHttpReadProgress(int done, int total)
{
    inProcess(done, total, m_access.stateName() + QLatin1Char(' ') + m_access.requestUrl().toString(QUrl::RemoveUserInfo));
}

void XRWebAccessDialog::onUrlChanged(QUrl url)
{
    qDebug().noquote() << "Quendlik page:" << url.toString(QUrl::RemoveUserInfo);
    if (!m_ui->autoLoadCheck->isChecked() || m_downloading)
        return;
    const QString resource = resourceOf(url.toString());
    if (!resource.isNull())
        openResource(resource);
}

void XRWebAccessDialog::onPathLabelLinkActivated(QString)
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Open Directory"), m_downloadPath, QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        setPath(folder);
}
