// The repository browser dialog: the form, Browse, the progress display,
// the downloads of resource pages, the folder link and the certificate
// question of the web pages.
//
// Credentials go with the first page only, in two header fields of its
// request, and never along a redirect of it to another server (the page
// refuses that navigation); later pages are the engine's own requests,
// without them. The downloads send them only to the configured server: a
// resource address elsewhere is asked without them.
#include "quendlikWebAccess.h"

#include "quendlikCredentialStore.h"
#include "ui_quendlikWebAccessDialog.h"

#include <QApplication>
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
#include <QWebEngineProfile>

const char XRWebAccessDialog::kDefaultServer[] = "127.0.0.1:8080";

namespace {

const char kOrganization[] = "Kelvanor";
const char kApplication[] = "Quendlik";
const char kCredentialService[] = "Kelvanor Quendlik";
const char kBrowserPath[] = "/quendlik/browser";
const char kBrowserAgent[] = "QuendleBrowser 1.0";
const char kResourceMarker[] = "?resource=";
constexpr qint64 kProgressGateMs = 400;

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

QString hostKey(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(url.port());
}

QUrl originOf(const QUrl &url)
{
    QUrl origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    origin.setScheme(origin.scheme().toLower());
    origin.setHost(origin.host().toLower());
    origin.setPort(origin.port(origin.scheme() == QLatin1String("https") ? 443 : 80));
    return origin;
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
    connect(this, &QWebEnginePage::certificateError, this, &XRWebPage::onCertificateError);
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
    const QString key = hostKey(error.url());
    QWebEngineCertificateError pending = error;
    if (m_acceptedHosts.contains(key)) {
        pending.acceptCertificate();
        return;
    }
    // The engine waits for the answer; the question runs outside its call.
    pending.defer();
    const QPointer<XRWebPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pending, key]() mutable {
            const QString question =
                tr("SSL Errors:\n\n%1\n\n%2\n\nDo you want to ignore these errors for this host?")
                    .arg(pending.url().toString(QUrl::RemoveUserInfo), pending.description());
            const auto answer = QMessageBox::warning(nullptr, QCoreApplication::applicationName(), question,
                                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer == QMessageBox::Yes && self) {
                self->m_acceptedHosts.append(key);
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
    m_ui->verticalLayout->addWidget(m_webView);

    QSettings stored = settings();
    m_ui->urlEdit->setText(stored.value(QStringLiteral("url"), QLatin1String(kDefaultServer)).toString());
    m_ui->userEdit->setText(stored.value(QStringLiteral("user")).toString());
    m_ui->autoLoadCheck->setChecked(stored.value(QStringLiteral("AutoLoad"), false).toBool());
    const std::optional<QString> password =
        m_store->readPassword(passwordKey(m_ui->userEdit->text(), m_ui->urlEdit->text()));
    m_ui->passwordEdit->setText(password ? *password : stored.value(QStringLiteral("passwd")).toString());

    connect(m_webView, &QWebEngineView::loadProgress, this, &XRWebAccessDialog::onWebReadProgress);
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
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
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
    accept();
}

void XRWebAccessDialog::onDownload()
{
    const QString resource = resourceOf(m_webView->url().toString());
    if (resource.isNull() || m_downloading)
        return;
    doDownload(QUrl(resource));
    if (!m_closed)
        accept();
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

void XRWebAccessDialog::doDownload(QUrl url)
{
    m_downloading = true;
    qDebug().noquote() << "Quendlik resource:" << url.toString(QUrl::RemoveUserInfo);
    startProcess();
    m_access.setUserName(m_ui->userEdit->text());
    m_access.setPassword(m_ui->passwordEdit->text());

    const XRImageRecord record = m_access.imageRecord(url);
    const QUrl src(record.src);
    const QString path = m_closed ? QString() : m_downloadPath + QLatin1Char('/') + m_access.imageFileName(src);
    if (!m_closed && m_access.getFile(src, path) == 0)
        m_imageFileName = path;
    const QString gobPath = path + QStringLiteral(".gox");
    if (!m_closed && m_access.downloadGobjects(QUrl(record.uri), gobPath) == 0)
        m_gobFileName = gobPath;

    m_ui->progressLabel->clear();
    finishProcess();
    m_downloading = false;
}

void XRWebAccessDialog::onWebReadProgress(int done)
{
    inProcess(done, 100, m_webView->url().toString(QUrl::RemoveUserInfo));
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
    if (resource.isNull())
        return;
    doDownload(QUrl(resource));
    if (!m_closed)
        accept();
}

void XRWebAccessDialog::onPathLabelLinkActivated(QString)
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Open Directory"), m_downloadPath, QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        setPath(folder);
}
