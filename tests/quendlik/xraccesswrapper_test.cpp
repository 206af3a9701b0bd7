// The downloader behind "orbany://" links against the stand-in repository:
// the image and its annotations land in the download folder, the signals
// report the sequence, a failed or aborted transfer leaves an existing file
// alone and nothing partial behind (no annotations either) and says why, a
// link planted in the folder is replaced and never written through, a
// record pointing at another server gets no credentials there, the
// password never reaches debug output, a Cancel ends the whole download at
// any step, the temporary files of downloads that no longer run are
// cleared, and a name as long as the folder allows is stored.
#include "quendlestandin.h"
#include "quendlikAccessWrapper.h"
#include "quendlikDownloadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Answer = QuendleStandIn::Answer;
using Delivery = QuendleStandIn::Delivery;

const char kUser[] = "demo";
const char kPassword[] = "s3cr3t-pass";
const QByteArray kImageBytes = "II*\0 not really a TIFF, but bytes to carry";

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

class XRAccessWrapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_repository.isValid());
        ASSERT_TRUE(m_downloads.isValid());
        ASSERT_TRUE(writeFile(m_repository.filePath("scan.tif"), kImageBytes));
        m_server = std::make_unique<QuendleStandIn>(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
        ASSERT_TRUE(m_server->listen());
        m_wrapper.setDownloadPath(m_downloads.path());
        m_wrapper.setUserName(QLatin1String(kUser));
        m_wrapper.setPassword(QLatin1String(kPassword));
        QObject::connect(&m_wrapper, &XRAccessWrapper::startProcess, [this] { m_events.append("start"); });
        QObject::connect(&m_wrapper, &XRAccessWrapper::finishProcess, [this] { m_events.append("finish"); });
        QObject::connect(&m_wrapper, &XRAccessWrapper::inProcess, [this](const QString &text, uint done, uint total) {
            m_events.append(QStringLiteral("progress %1/%2").arg(done).arg(total));
            m_texts.append(text);
        });
    }

    QString downloaded(const QString &name) const { return m_downloads.filePath(name); }

    QTemporaryDir m_repository;
    QTemporaryDir m_downloads;
    std::unique_ptr<QuendleStandIn> m_server;
    XRAccessWrapper m_wrapper;
    QStringList m_events;
    QStringList m_texts;
};

TEST_F(XRAccessWrapperTest, StoresTheImageAndItsAnnotations)
{
    EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
    EXPECT_EQ(m_wrapper.imageFileName(), downloaded("scan.tif"));
    EXPECT_EQ(m_wrapper.gobFileName(), downloaded("scan.tif.gox"));
    EXPECT_EQ(contentOf(downloaded("scan.tif")), kImageBytes);
    EXPECT_TRUE(contentOf(downloaded("scan.tif.gox")).contains("<gobject"));
    EXPECT_EQ(entriesOf(m_downloads.path()), (QStringList{"scan.tif", "scan.tif.gox"}));

    QList<QByteArray> targets;
    for (const QuendleStandIn::Request &request : m_server->requests())
        targets.append(request.target);
    EXPECT_EQ(targets, (QList<QByteArray>{"/data_service/image/1", "/image_service/image/1?filename",
                                          "/image_service/image/1",
                                          "/data_service/image/1/gobjects?view=deep,canonical"}));

    // One start, then each of the four requests from (0, 100) to
    // (100, 100), then one finish.
    ASSERT_GE(m_events.size(), 10);
    EXPECT_EQ(m_events.first(), "start");
    EXPECT_EQ(m_events.last(), "finish");
    EXPECT_EQ(m_events.count("progress 0/100"), 4);
    EXPECT_EQ(m_events.count("progress 100/100"), 4);
    EXPECT_TRUE(m_texts.first().startsWith("Connecting " + m_server->recordUrl(1)));
}

TEST_F(XRAccessWrapperTest, ALinkWithoutAnAddressStoresNothing)
{
    EXPECT_TRUE(m_wrapper.doDownload(QUrl()));
    EXPECT_TRUE(m_wrapper.imageFileName().isEmpty());
    EXPECT_EQ(m_wrapper.errorString(), "no address was given");
    EXPECT_TRUE(m_wrapper.gobFileName().isEmpty());
    // Not even an empty "quendlik_image_".
    EXPECT_TRUE(entriesOf(m_downloads.path()).isEmpty());
    EXPECT_TRUE(m_server->requests().isEmpty());
}

TEST_F(XRAccessWrapperTest, AFailedTransferLeavesTheFileThere)
{
    struct Case
    {
        const char *name;
        Answer answer;
        bool cancel; // doCancel once the file request has arrived
        QString reason;
    };
    const QString server = "127.0.0.1:" + QString::number(m_server->port());
    Answer missing;
    missing.status = 404;
    missing.body = "gone";
    Answer half;
    half.body = QByteArray(4096, 'n');
    half.delivery = Delivery::StallMidBody;
    const Case cases[] = {
        {"404", missing, false, server + " has no such item (HTTP 404)"},
        {"abort mid-body", half, true, "cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString existing = downloaded("scan.tif");
        ASSERT_TRUE(writeFile(existing, "old content"));
        m_server->setAnswer("/image_service/image/1", c.answer);
        QMetaObject::Connection cancel;
        if (c.cancel) {
            cancel = QObject::connect(m_server.get(), &QuendleStandIn::requestReceived, [this](const QByteArray &target) {
                if (target == "/image_service/image/1")
                    QTimer::singleShot(100, &m_wrapper, &XRAccessWrapper::doCancel);
            });
        }
        EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
        QObject::disconnect(cancel);
        EXPECT_TRUE(m_wrapper.imageFileName().isEmpty());
        EXPECT_EQ(m_wrapper.errorString(), c.reason);
        EXPECT_EQ(contentOf(existing), "old content");
        // No annotations beside an image that did not come.
        EXPECT_TRUE(m_wrapper.gobFileName().isEmpty());
        EXPECT_EQ(entriesOf(m_downloads.path()), QStringList{"scan.tif"});
    }
}

TEST_F(XRAccessWrapperTest, ACancelEndsTheWholeDownloadWheneverItComes)
{
    // Cancel as the browser's Cancel button gives it, on the access object
    // alone: when a request has arrived at the server (which holds its
    // answer back), or once the n-th answer is in and being read.
    const QByteArray record = "/data_service/image/1";
    const QByteArray name = "/image_service/image/1?filename";
    const QByteArray image = "/image_service/image/1";
    const QByteArray annotations = "/data_service/image/1/gobjects?view=deep,canonical";
    struct Case
    {
        const char *name;
        QByteArray heldBack; // cancel once this request arrived
        int answersIn;       // else once this many answers are in
        QList<QByteArray> asked;
        bool imageStored;
    };
    const Case cases[] = {
        {"while the record is asked", record, 0, {record}, false},
        {"while the record is read", QByteArray(), 1, {record}, false},
        {"while the file name is asked", name, 0, {record, name}, false},
        {"while the file name is read", QByteArray(), 2, {record, name}, false},
        {"while the image comes", image, 0, {record, name, image}, false},
        {"while the annotations are asked", annotations, 0, {record, name, image, annotations}, true},
    };
    XRAccess &access = m_wrapper.access();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &entry : entriesOf(m_downloads.path()))
            QFile::remove(downloaded(entry));
        m_server->clearAnswers();
        m_server->clearRequests();
        if (!c.heldBack.isEmpty()) {
            Answer held;
            held.body = QByteArray(4096, 'h');
            held.delivery = c.heldBack == image ? Delivery::StallMidBody : Delivery::Stall;
            m_server->setAnswer(c.heldBack, held);
        }
        const auto cancel = [&access] { QTimer::singleShot(0, &access, &XRAccess::abort); };
        const QMetaObject::Connection onRequest =
            QObject::connect(m_server.get(), &QuendleStandIn::requestReceived, [&](const QByteArray &target) {
                if (target == c.heldBack)
                    cancel();
            });
        int answersIn = 0;
        const QMetaObject::Connection onAnswer = QObject::connect(&access, &XRAccess::dataReadProgress, [&](int done, int total) {
            if (done == 100 && total == 100 && ++answersIn == c.answersIn)
                cancel();
        });
        EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
        QObject::disconnect(onRequest);
        QObject::disconnect(onAnswer);

        EXPECT_EQ(m_wrapper.errorString(), "cancelled");
        QList<QByteArray> asked;
        for (const QuendleStandIn::Request &request : m_server->requests())
            asked.append(request.target);
        EXPECT_EQ(asked, c.asked);
        // Nothing under the fallback name, nothing partial; an image stored
        // before the Cancel stays.
        EXPECT_EQ(entriesOf(m_downloads.path()), c.imageStored ? QStringList{"scan.tif"} : QStringList());
        EXPECT_TRUE(m_wrapper.gobFileName().isEmpty());
    }
}

TEST_F(XRAccessWrapperTest, StalePartFilesAreClearedOthersStay)
{
    // What a download killed with its program leaves, beside a download
    // still running, a planted link and files of other shapes.
    ASSERT_TRUE(writeFile(downloaded(".quendlik-0stale9.part"), "left by a killed download"));
    XRDownloadFile running(downloaded("other.tif"));
    ASSERT_TRUE(running.open());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(writeFile(elsewhere.filePath("victim"), "not to be touched"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("victim"), downloaded(".quendlik-link1.part")));
    const QStringList others = {".quendlik-Upper.part", ".quendlik-notes.txt", ".scan.tif.part-abc", "notes.part"};
    for (const QString &name : others)
        ASSERT_TRUE(writeFile(downloaded(name), "someone else's"));
    QStringList before = entriesOf(m_downloads.path());
    before.removeOne(".quendlik-0stale9.part");

    EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
    EXPECT_TRUE(m_wrapper.errorString().isEmpty());
    before << "scan.tif" << "scan.tif.gox";
    before.sort();
    EXPECT_EQ(entriesOf(m_downloads.path()), before);
    EXPECT_EQ(contentOf(elsewhere.filePath("victim")), "not to be touched");
    for (const QString &name : others)
        EXPECT_EQ(contentOf(downloaded(name)), "someone else's");
}

TEST_F(XRAccessWrapperTest, TheLongestNameAFolderAllowsIsStored)
{
    // 255 bytes: the image fits, its annotations' name is 4 bytes too long.
    const QString name = QString(251, QLatin1Char('n')) + ".tif";
    ASSERT_TRUE(writeFile(m_repository.filePath(name), kImageBytes));
    QuendleStandIn server(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    ASSERT_TRUE(server.listen());
    ASSERT_EQ(server.imageNames().first(), name);

    EXPECT_TRUE(m_wrapper.doDownload(QUrl(server.recordUrl(1))));
    EXPECT_TRUE(m_wrapper.errorString().isEmpty());
    EXPECT_EQ(m_wrapper.imageFileName(), downloaded(name));
    EXPECT_EQ(contentOf(downloaded(name)), kImageBytes);
    EXPECT_TRUE(m_wrapper.gobFileName().isEmpty());
    EXPECT_EQ(entriesOf(m_downloads.path()), QStringList{name});
}

TEST_F(XRAccessWrapperTest, APlantedLinkIsReplacedNotFollowed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath("victim");
    struct Case
    {
        const char *name;
        const char *linkName; // in the download folder, pointing at victim
        bool victimExists;
    };
    const Case cases[] = {
        {"the image's name, to a file", "scan.tif", true},
        {"the image's name, to no file", "scan.tif", false},
        {"the annotations' name", "scan.tif.gox", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &name : entriesOf(m_downloads.path()))
            QFile::remove(downloaded(name));
        QFile::remove(victim);
        if (c.victimExists) {
            ASSERT_TRUE(writeFile(victim, "not to be touched"));
        }
        ASSERT_TRUE(QFile::link(victim, downloaded(QLatin1String(c.linkName))));

        EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
        EXPECT_EQ(m_wrapper.imageFileName(), downloaded("scan.tif"));
        EXPECT_EQ(m_wrapper.gobFileName(), downloaded("scan.tif.gox"));
        // The link's target is as it was; the link itself gave way.
        EXPECT_EQ(QFile::exists(victim), c.victimExists);
        if (c.victimExists) {
            EXPECT_EQ(contentOf(victim), "not to be touched");
        }
        EXPECT_FALSE(QFileInfo(downloaded(QLatin1String(c.linkName))).isSymLink());
        EXPECT_EQ(contentOf(downloaded("scan.tif")), kImageBytes);
        EXPECT_TRUE(contentOf(downloaded("scan.tif.gox")).contains("<gobject"));
        EXPECT_EQ(entriesOf(m_downloads.path()), (QStringList{"scan.tif", "scan.tif.gox"}));
    }
}

TEST_F(XRAccessWrapperTest, CredentialsStayWithTheLinksServer)
{
    // The record names image files on a second server, and a redirect to it.
    QuendleStandIn other(m_repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    ASSERT_TRUE(other.listen());
    Answer record;
    record.body = QStringLiteral("<resource><image uri=\"%1\" src=\"%2/image_service/image/1\"/></resource>")
                      .arg(other.recordUrl(1), other.baseUrl())
                      .toUtf8();
    m_server->setAnswer("/data_service/image/1", record);
    Answer redirect;
    redirect.status = 302;
    redirect.fields.append(qMakePair(QByteArray("Location"), other.recordUrl(1).toUtf8()));
    m_server->setAnswer("/data_service/image/2", redirect);

    EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(1))));
    ASSERT_FALSE(other.requests().isEmpty());
    for (const QuendleStandIn::Request &request : other.requests())
        EXPECT_TRUE(request.field("Authorization").isNull()) << request.target.constData();
    // Without credentials the second server refuses the file.
    EXPECT_TRUE(m_wrapper.imageFileName().isEmpty());

    other.clearRequests();
    EXPECT_TRUE(m_wrapper.doDownload(QUrl(m_server->recordUrl(2))));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_TRUE(entriesOf(m_downloads.path()).isEmpty());
}

TEST_F(XRAccessWrapperTest, ThePasswordNeverReachesDebugOutput)
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    // Credentials written into the address itself stay out of sight too.
    QUrl address(m_server->recordUrl(1));
    address.setUserInfo(QStringLiteral("%1:%2").arg(QLatin1String(kUser), QLatin1String(kPassword)));
    m_wrapper.doDownload(address);
    qInstallMessageHandler(previous);

    EXPECT_EQ(m_wrapper.imageFileName(), downloaded("scan.tif"));
    ASSERT_FALSE(g_messages.isEmpty());
    const QByteArray encoded = QByteArray(kUser).append(':').append(kPassword).toBase64();
    for (const QString &text : g_messages + m_texts) {
        EXPECT_FALSE(text.contains(QLatin1String(kPassword))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(encoded))) << text.toStdString();
    }
}

} // namespace
