// The repository browser dialog with its web view against the stand-in
// repository: the web view takes the dialog's room; Browse loads the
// browser page with the two header fields and keeps the password in the
// store alone; a page that fails, Open on a page that is no image's and a
// download that fails are said in words, and the dialog stays (a page that
// fails leaves no page of another server in view); with "Auto
// load", following a resource link of the page downloads the image and
// accepts the dialog; the wall program's File menu entry opens the image so
// downloaded.
//
// The web engine refuses to start as root with its sandbox; the test turns
// the sandbox off for itself. The settings go to a temporary folder and the
// password to an in-memory store.
#include "fakecredentialstore.h"
#include "quendlestandin.h"
#include "quendlestandintls.h"
#include "quendlikWebAccess.h"

#ifdef KOV_WITH_VIEWER
#include "canvastestsupport.h"
#include "tileviewer.h"
#endif

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const char kUser[] = "demo";
const char kPassword[] = "d3mo-pass";
// Base64 of "demo:d3mo-pass".
const char kCredentialsField[] = "Basic ZGVtbzpkM21vLXBhc3M=";
constexpr int kPageWaitMs = 60000;

QuendleStandIn::Answer redirectTo(const QString &url)
{
    QuendleStandIn::Answer redirect;
    redirect.status = 302;
    redirect.fields.append(qMakePair(QByteArray("Location"), url.toUtf8()));
    return redirect;
}

QSettings quendlikSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Quendlik");
}

// The server, the user kUser and a password left in the settings file, as
// an older version kept it.
void writeSettings(const QString &url, const QString &password, bool autoLoad = false)
{
    QSettings settings = quendlikSettings();
    settings.setValue("url", url);
    settings.setValue("user", kUser);
    settings.setValue("passwd", password);
    settings.setValue("AutoLoad", autoLoad);
}

} // namespace

class XRWebAccessDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void passwordComesFromTheStoreBeforeTheFile();
    void browseSendsTheCredentialsWithTheFirstPageOnly();
    void webViewTakesTheRoom();
    void pageFailuresAreSaidInWords();
    void failedPageLeavesNoOldPage_data();
    void failedPageLeavesNoOldPage();
    void autoLoadDownloadsTheResourceAndAccepts();
    void aFailedDownloadIsSaidAndTheDialogStays();
    void openOnAPageThatIsNoImageSaysSoAndStays();
    void firstPageIsNotFollowedToAnotherServer();
    void certificateErrorsAreAskedUntilAccepted();
#ifdef KOV_WITH_VIEWER
    void menuEntryOpensTheDownloadedImage();
#endif

private:
    // Browse, and wait for the browser page.
    void browse(XRWebAccessDialog &dialog);
    // Browse, and wait for the page to fail; the repository gives its own
    // answers again afterwards.
    bool browseFails(XRWebAccessDialog &dialog);
    // The text of the page in view.
    static QString pageText(XRWebAccessDialog &dialog);

    QTemporaryDir m_dir;
    QTemporaryDir m_repository;
    std::unique_ptr<QuendleStandIn> m_server;
    FakeCredentialStore m_store;
};

void XRWebAccessDialogTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_repository.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QFile image(m_repository.filePath("Zelle_\u00B5.tif"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write("image bytes");
    image.close();
    m_server = std::make_unique<QuendleStandIn>(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    QVERIFY(m_server->listen());
}

void XRWebAccessDialogTest::init()
{
    QFile::remove(quendlikSettings().fileName());
    m_store.passwords.clear();
    m_server->clearRequests();
}

QString XRWebAccessDialogTest::pageText(XRWebAccessDialog &dialog)
{
    // The answer may come after a wait that gave up.
    const auto text = std::make_shared<std::optional<QString>>();
    dialog.webView()->page()->toPlainText([text](const QString &plain) { *text = plain; });
    return QTest::qWaitFor([&] { return text->has_value(); }, kPageWaitMs) ? **text : QStringLiteral("(not read)");
}

bool XRWebAccessDialogTest::browseFails(XRWebAccessDialog &dialog)
{
    QSignalSpy loaded(dialog.webView(), &QWebEngineView::loadFinished);
    dialog.findChild<QPushButton *>("searchButton")->click();
    const bool finished = loaded.wait(kPageWaitMs);
    m_server->clearAnswers();
    return finished && !loaded.first().first().toBool();
}

void XRWebAccessDialogTest::browse(XRWebAccessDialog &dialog)
{
    QSignalSpy loaded(dialog.webView(), &QWebEngineView::loadFinished);
    dialog.findChild<QPushButton *>("searchButton")->click();
    QVERIFY(loaded.wait(kPageWaitMs));
    QVERIFY(loaded.first().first().toBool());
}

void XRWebAccessDialogTest::passwordComesFromTheStoreBeforeTheFile()
{
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    {
        QSettings settings = quendlikSettings();
        settings.setValue("url", server);
        settings.setValue("user", kUser);
        settings.setValue("passwd", "from the file");
    }
    {
        XRWebAccessDialog dialog(&m_store);
        QCOMPARE(dialog.objectName(), QStringLiteral("QuendlikAccess"));
        QCOMPARE(dialog.findChild<QLineEdit *>("urlEdit")->text(), server);
        QCOMPARE(dialog.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("from the file"));
        QCOMPARE(dialog.findChild<QLineEdit *>("passwordEdit")->echoMode(), QLineEdit::Password);
    }
    m_store.passwords.insert(QStringLiteral("demo@http://") + server, QStringLiteral("from the store"));
    XRWebAccessDialog dialog(&m_store);
    QCOMPARE(dialog.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("from the store"));
}

void XRWebAccessDialogTest::browseSendsTheCredentialsWithTheFirstPageOnly()
{
    {
        QSettings settings = quendlikSettings();
        // A bare host name; the path typed is replaced by the browser's.
        settings.setValue("url", QStringLiteral("127.0.0.1:%1/some/path").arg(m_server->port()));
        settings.setValue("user", kUser);
        settings.setValue("passwd", kPassword);
    }
    XRWebAccessDialog dialog(&m_store);
    dialog.show();
    browse(dialog);

    const QList<QuendleStandIn::Request> requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    const QuendleStandIn::Request first = requests.first();
    QCOMPARE(first.target, QByteArray("/quendlik/browser"));
    QCOMPARE(first.field("User-Agent"), QByteArray("QuendleBrowser 1.0"));
    QCOMPARE(first.field("Authorization"), QByteArray(kCredentialsField));
    // Later requests of the page (its icon) are the engine's own.
    for (qsizetype i = 1; i < requests.size(); ++i) {
        QVERIFY2(requests.at(i).field("Authorization").isNull(), requests.at(i).target.constData());
        QVERIFY(requests.at(i).field("User-Agent") != "QuendleBrowser 1.0");
    }

    // The address as completed, the user and the password in the store;
    // the password left in the file is gone from it.
    const QString address = QStringLiteral("http://127.0.0.1:%1/some/path").arg(m_server->port());
    QSettings settings = quendlikSettings();
    QCOMPARE(settings.value("url").toString(), address);
    QCOMPARE(settings.value("user").toString(), QStringLiteral("demo"));
    QVERIFY(!settings.contains("passwd"));
    QCOMPARE(m_store.passwords.value(QStringLiteral("demo@") + address), QStringLiteral("d3mo-pass"));
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(kPassword));
}

void XRWebAccessDialogTest::webViewTakesTheRoom()
{
    XRWebAccessDialog dialog(&m_store);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int viewHeight = dialog.webView()->height();
    QVERIFY2(viewHeight > dialog.height() / 2, qPrintable(QString::number(viewHeight)));
    // Every pixel the dialog grows goes to the web view.
    dialog.resize(dialog.width(), dialog.height() + 200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(dialog.webView()->height(), viewHeight + 200);
}

void XRWebAccessDialogTest::pageFailuresAreSaidInWords()
{
    const quint16 closedPort = QuendleStandIn::closedPort();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    struct Case
    {
        const char *name;
        QString url;
        QString password;
        QString message;
    };
    const Case cases[] = {
        {"wrong password", m_server->baseUrl(), QStringLiteral("wrong"),
         server + " refused the user name or password (HTTP 401)"},
        {"server down", QStringLiteral("http://127.0.0.1:%1").arg(closedPort), QLatin1String(kPassword),
         QStringLiteral("127.0.0.1:%1 refused the connection: check the Url and that the server is running")
             .arg(closedPort)},
    };
    for (const Case &c : cases) {
        writeSettings(c.url, c.password);
        m_store.passwords.clear();
        XRWebAccessDialog dialog(&m_store);
        dialog.show();
        bool errorPage = false;
        connect(dialog.webView()->page(), &QWebEnginePage::loadingChanged, this,
                [&errorPage](const QWebEngineLoadingInfo &info) { errorPage = errorPage || info.isErrorPage(); });
        QSignalSpy loaded(dialog.webView(), &QWebEngineView::loadFinished);
        dialog.findChild<QPushButton *>("searchButton")->click();
        QVERIFY2(loaded.wait(kPageWaitMs), c.name);
        QVERIFY2(!loaded.first().first().toBool(), c.name);

        const QLabel *message = dialog.findChild<QLabel *>("messageLabel");
        QVERIFY2(message->isVisible(), c.name);
        QCOMPARE(message->text(), QStringLiteral("Cannot open the repository's page: %1.").arg(c.message));
        // Not the engine's page of codes either.
        QVERIFY2(!errorPage, c.name);
    }
}

void XRWebAccessDialogTest::failedPageLeavesNoOldPage_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("server down") << "down";
    QTest::newRow("wrong password") << "password";
    QTest::newRow("sent on to another server") << "redirect";
}

void XRWebAccessDialogTest::failedPageLeavesNoOldPage()
{
    QFETCH(QString, failure);
    QuendleStandIn other{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    QVERIFY(other.listen());
    writeSettings(m_server->baseUrl(), QLatin1String(kPassword));
    XRWebAccessDialog dialog(&m_store);
    dialog.show();
    browse(dialog);
    QVERIFY(!pageText(dialog).isEmpty());

    // Browse again, to a server that fails.
    auto *urlEdit = dialog.findChild<QLineEdit *>("urlEdit");
    if (failure == QLatin1String("down")) {
        urlEdit->setText(QStringLiteral("127.0.0.1:%1").arg(QuendleStandIn::closedPort()));
    } else if (failure == QLatin1String("password")) {
        dialog.findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("wrong"));
    } else {
        m_server->setAnswer("/quendlik/browser", redirectTo(other.baseUrl() + "/quendlik/browser"));
    }
    QVERIFY(browseFails(dialog));

    // Neither the old page nor its address stays; the failure is said.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.webView()->url(), QUrl(QStringLiteral("about:blank")), kPageWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageText(dialog).trimmed().isEmpty(), kPageWaitMs);
    QVERIFY(dialog.findChild<QLabel *>("progressLabel")->text().isEmpty());
    const QLabel *message = dialog.findChild<QLabel *>("messageLabel");
    QVERIFY(message->isVisible());
    QVERIFY2(message->text().startsWith(QStringLiteral("Cannot open the repository's page: ")),
             qPrintable(message->text()));
}

void XRWebAccessDialogTest::autoLoadDownloadsTheResourceAndAccepts()
{
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    {
        QSettings settings = quendlikSettings();
        settings.setValue("url", m_server->baseUrl());
        settings.setValue("user", kUser);
        settings.setValue("AutoLoad", true);
    }
    m_store.passwords.insert(QStringLiteral("demo@") + m_server->baseUrl(), QLatin1String(kPassword));
    XRWebAccessDialog dialog(&m_store);
    QVERIFY(dialog.findChild<QCheckBox *>("autoLoadCheck")->isChecked());
    dialog.setPath(downloads.path());
    QVERIFY(dialog.findChild<QLabel *>("pathLabel")->text().endsWith(downloads.path()));
    dialog.show();
    browse(dialog);

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.webView()->page()->runJavaScript(QStringLiteral("document.querySelector('a').click();"));
    QVERIFY(accepted.wait(kPageWaitMs));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const QString image = downloads.filePath(QStringLiteral("Zelle_\u00B5.tif"));
    QCOMPARE(dialog.imageFileName(), image);
    QCOMPARE(dialog.gobFileName(), image + ".gox");
    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("image bytes"));
    QCOMPARE(dialog.downloadPath(), downloads.path());
    // The resource page was the engine's request; the downloads were ours.
    bool sawView = false;
    for (const QuendleStandIn::Request &request : m_server->requests()) {
        if (request.target.startsWith("/quendlik/view")) {
            sawView = true;
            QVERIFY(request.field("Authorization").isNull());
        } else if (request.target.startsWith("/data_service") || request.target.startsWith("/image_service")) {
            QCOMPARE(request.field("Authorization"), QByteArray(kCredentialsField));
        }
    }
    QVERIFY(sawView);
}

void XRWebAccessDialogTest::aFailedDownloadIsSaidAndTheDialogStays()
{
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    writeSettings(m_server->baseUrl(), QLatin1String(kPassword), true);
    QuendleStandIn::Answer missing;
    missing.status = 404;
    missing.body = "gone";
    m_server->setAnswer("/image_service/image/1", missing);
    XRWebAccessDialog dialog(&m_store);
    dialog.setPath(downloads.path());
    dialog.show();
    browse(dialog);

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy urls(dialog.webView(), &QWebEngineView::urlChanged);
    dialog.webView()->page()->runJavaScript(QStringLiteral("document.querySelector('a').click();"));
    // The download runs in the dialog's own handler of the new address,
    // which is done when the spy sees it.
    QVERIFY(urls.wait(kPageWaitMs));
    m_server->clearAnswers();
    QVERIFY(accepted.isEmpty());
    QVERIFY(dialog.isVisible());
    const QLabel *message = dialog.findChild<QLabel *>("messageLabel");
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Cannot download the image: 127.0.0.1:%1 has no such item (HTTP 404).")
                                  .arg(m_server->port()));
    QVERIFY(dialog.imageFileName().isEmpty());
    QVERIFY(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void XRWebAccessDialogTest::openOnAPageThatIsNoImageSaysSoAndStays()
{
    writeSettings(m_server->baseUrl(), QLatin1String(kPassword));
    {
        XRWebAccessDialog dialog(&m_store);
        dialog.findChild<QCheckBox *>("autoLoadCheck")->setChecked(true);
        dialog.show();
        browse(dialog);
        const QLabel *message = dialog.findChild<QLabel *>("messageLabel");
        QVERIFY(!message->isVisible());

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Open)->click();
        QVERIFY(accepted.isEmpty());
        QVERIFY(dialog.isVisible());
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(),
                 QStringLiteral("This page is not an image: open the page of an image, then press Open."));
        QVERIFY(dialog.imageFileName().isEmpty());
        for (const QuendleStandIn::Request &request : m_server->requests())
            QVERIFY2(!request.target.startsWith("/data_service"), request.target.constData());
    }
    // "AutoLoad" is written when the dialog goes.
    QVERIFY(quendlikSettings().value("AutoLoad").toBool());
}

void XRWebAccessDialogTest::firstPageIsNotFollowedToAnotherServer()
{
    // The engine would carry the first page's header fields along a
    // redirect; a redirect to another server fails instead.
    QuendleStandIn other{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    QVERIFY(other.listen());
    m_server->setAnswer("/quendlik/browser", redirectTo(other.baseUrl() + "/quendlik/browser"));
    {
        QSettings settings = quendlikSettings();
        settings.setValue("url", m_server->baseUrl());
        settings.setValue("user", kUser);
        settings.setValue("passwd", kPassword);
    }
    XRWebAccessDialog dialog(&m_store);
    dialog.show();
    QVERIFY(browseFails(dialog));
    QVERIFY(!m_server->requests().isEmpty());
    QVERIFY(other.requests().isEmpty());
    QCOMPARE(dialog.findChild<QLabel *>("messageLabel")->text(),
             QStringLiteral("Cannot open the repository's page: the server sends it on to 127.0.0.1:%1, which is not "
                            "given the credentials.")
                 .arg(other.port()));
}

void XRWebAccessDialogTest::certificateErrorsAreAskedUntilAccepted()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("this Qt has no TLS backend");
    auto secure = std::make_unique<QuendleStandIn>(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    QVERIFY(secure->listenSecure(kCertificatePem, kKeyPem));
    const quint16 port = secure->port();
    const QString baseUrl = secure->baseUrl();
    {
        QSettings settings = quendlikSettings();
        settings.setValue("url", baseUrl);
        settings.setValue("user", kUser);
        settings.setValue("passwd", kPassword);
    }
    XRWebAccessDialog dialog(&m_store);
    dialog.show();

    // The question is modal; it is answered from its own event loop, each
    // time with the round's answer (No where none is expected, so that no
    // question stays open).
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    int questions = 0;
    QTimer answerer;
    answerer.setInterval(20);
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++questions;
        QVERIFY(box->text().startsWith(QStringLiteral("SSL Errors:\n\n") + baseUrl));
        box->button(answer == QMessageBox::NoButton ? QMessageBox::No : answer)->click();
    });
    answerer.start();

    // Every request that meets a refused certificate asks again (the page,
    // and the icon of a page shown before); one Yes serves them all.
    struct Round
    {
        QMessageBox::StandardButton answer; // NoButton: not asked
        bool loads;
        bool otherParty; // a server with another certificate at the same host and port
    };
    const Round rounds[] = {
        {QMessageBox::No, false, false},       // refused: the page fails
        {QMessageBox::Yes, true, false},       // asked again, accepted
        {QMessageBox::NoButton, true, false},  // not asked again
        {QMessageBox::No, false, true},        // another certificate is asked about
    };
    for (const Round &round : rounds) {
        if (round.otherParty) {
            secure.reset();
            secure = std::make_unique<QuendleStandIn>(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
            QVERIFY(secure->listenSecure(kOtherCertificatePem, kOtherKeyPem, port));
        }
        answer = round.answer;
        questions = 0;
        QSignalSpy loaded(dialog.webView(), &QWebEngineView::loadFinished);
        dialog.findChild<QPushButton *>("searchButton")->click();
        QVERIFY(loaded.wait(kPageWaitMs));
        QCOMPARE(loaded.first().first().toBool(), round.loads);
        if (round.answer == QMessageBox::No)
            QVERIFY(questions >= 1);
        else
            QCOMPARE(questions, round.answer == QMessageBox::Yes ? 1 : 0);
    }
    // Nothing was asked of the other party.
    QVERIFY(secure->requests().isEmpty());
}

#ifdef KOV_WITH_VIEWER
void XRWebAccessDialogTest::menuEntryOpensTheDownloadedImage()
{
    QTemporaryDir repository;
    QTemporaryDir downloads;
    QVERIFY(repository.isValid() && downloads.isValid());
    QVERIFY(writePatternImage(repository.filePath("scan.bmp"), 120, 80));
    QuendleStandIn server(repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    QVERIFY(server.listen());
    {
        QSettings settings = quendlikSettings();
        settings.setValue("url", server.baseUrl());
        settings.setValue("user", kUser);
        settings.setValue("passwd", kPassword);
        settings.setValue("AutoLoad", true);
    }
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Orbany").setValue("DownloadPath", downloads.path());
    TileViewer window;
    window.show();
    QAction *entry = nullptr;
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("&Open from Quendlik..."))
            entry = action;
    }
    QVERIFY(entry && entry->isEnabled());

    // The dialog runs modal: it is driven from inside its own event loop,
    // and closed should the page never lead to a download.
    bool driven = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<XRWebAccessDialog *>(QApplication::activeModalWidget());
        if (!dialog || driven)
            return;
        driven = true;
        poll.stop();
        QTimer::singleShot(kPageWaitMs, dialog, &QDialog::reject);
        QSignalSpy loaded(dialog->webView(), &QWebEngineView::loadFinished);
        dialog->findChild<QPushButton *>("searchButton")->click();
        if (!loaded.wait(kPageWaitMs)) {
            dialog->reject();
            return;
        }
        dialog->webView()->page()->runJavaScript(QStringLiteral("document.querySelector('a').click();"));
    });
    poll.start();
    entry->trigger();

    QVERIFY(driven);
    const QString image = downloads.filePath("scan.bmp");
    QCOMPARE(window.currentFile(), image);
    QCOMPARE(window.windowTitle(), image);
    QCOMPARE(window.setting("DownloadPath").toString(), downloads.path());
    // The store could not keep the password, and the file does not either.
    QVERIFY(!quendlikSettings().contains("passwd"));
}
#endif

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The wall program's dialog uses the platform's secure store: with no
    // session bus it finds none, as on a machine without one, and a test
    // never touches the keys of a user's desktop.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    XRWebAccessDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "xrwebaccessdialog_qtest.moc"
