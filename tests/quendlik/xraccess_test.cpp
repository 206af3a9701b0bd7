// The repository requests against the stand-in repository: what goes on
// the wire, the status rule and the reason given for a failure, the ends of
// a wait (abort, a stalled server), progress without a total, file names
// and records read from XML answers, and the faults mended: credentials only
// to their server, no redirect followed, only http and https, capped
// answers, bodies cut short of their length, answers nested or attributed
// beyond the bounds, bodies of any size through a bounded buffer, heads
// without end, lengths that conflict, answers that trickle.
#include "quendlestandin.h"
#include "quendlestandinthread.h"
#include "quendlestandintls.h"
#include "quendlikAccess.h"
#include "quendlikHttpResponse.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using Answer = QuendleStandIn::Answer;
using Delivery = QuendleStandIn::Delivery;

const char kUser[] = "user";
const char kPassword[] = "secret";
// Base64 of "user:secret" and of ":".
const char kCredentialsField[] = "Basic dXNlcjpzZWNyZXQ=";
const char kEmptyCredentialsField[] = "Basic Og==";

Answer answerOf(int status, const QByteArray &body, Delivery delivery = Delivery::WithLength)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    answer.delivery = delivery;
    return answer;
}

Answer xmlAnswer(const QByteArray &content)
{
    return answerOf(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + content);
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the file at path holds exactly size bytes of the stand-in's
// generated pattern.
bool holdsGeneratedBody(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    // The pattern is periodic: one block of it, compared from the place
    // where each block of the file begins.
    constexpr qint64 kBlock = 1024 * 1024;
    const qint64 period = QuendleStandIn::kGeneratedPeriod;
    QByteArray pattern(kBlock + period, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = QuendleStandIn::generatedByte(i);
    for (qint64 at = 0; at < size; at += kBlock) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty() || std::memcmp(block.constData(), pattern.constData() + at % period, block.size()) != 0)
            return false;
    }
    return true;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class XRAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_server.listen());
        ASSERT_TRUE(m_other.listen());
        m_access.setServerUrl(QUrl(m_server.baseUrl()));
        m_access.setUserName(QLatin1String(kUser));
        m_access.setPassword(QLatin1String(kPassword));
        QObject::connect(&m_access, &XRAccess::dataReadProgress,
                         [this](int done, int total) { m_progress.append({done, total}); });
    }

    QUrl url(const QString &target) const { return QUrl(m_server.baseUrl() + target); }

    // get into a memory buffer; the body arrived goes to *body.
    int get(const QUrl &address, QByteArray *body = nullptr, int limitMs = XRAccess::kNoLimitMs)
    {
        QByteArray data;
        QBuffer buffer(&data);
        const int status = m_access.get(address, &buffer, limitMs);
        if (body)
            *body = data;
        return status;
    }

    QTemporaryDir m_folder;
    QuendleStandIn m_server{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    QuendleStandIn m_other{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    XRAccess m_access;
    QList<QPair<int, int>> m_progress;
};

TEST_F(XRAccessTest, RequestLineAndFields)
{
    struct Case
    {
        const char *name;
        QString target;       // appended to the server's base URL
        QByteArray wire;      // expected request target
        bool emptyCredentials;
    };
    const Case cases[] = {
        {"empty path", QString(), "/", false},
        {"query kept, fragment dropped", "/a/b?x=1&y=two#part", "/a/b?x=1&y=two", false},
        {"empty credentials", "/c", "/c", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clearRequests();
        m_access.setUserName(c.emptyCredentials ? QString() : QLatin1String(kUser));
        m_access.setPassword(c.emptyCredentials ? QString() : QLatin1String(kPassword));
        get(url(c.target));
        ASSERT_EQ(m_server.requests().size(), 1);
        const QuendleStandIn::Request request = m_server.requests().first();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.wire);
        EXPECT_EQ(request.version, "HTTP/1.1");
        EXPECT_EQ(request.field("Host"), "127.0.0.1:" + QByteArray::number(m_server.port()));
        EXPECT_EQ(request.field("Accept"), "text/xml,application/xml");
        EXPECT_EQ(request.field("User-Agent"), "Quendle AccessC++ with Trolltech Qt");
        EXPECT_EQ(request.field("Authorization"), c.emptyCredentials ? kEmptyCredentialsField : kCredentialsField);
    }
}

TEST_F(XRAccessTest, StatusZeroOnlyFor200)
{
    m_server.setAnswer("/ok", answerOf(200, "body"));
    m_server.setAnswer("/missing", answerOf(404, "no such"));
    Answer redirect = answerOf(302, "moved");
    redirect.fields.append({"Location", (m_other.baseUrl() + "/ok").toLatin1()});
    m_server.setAnswer("/moved", redirect);

    const QString server = "127.0.0.1:" + QString::number(m_server.port());
    struct Case
    {
        const char *target;
        const char *password;
        int status;
        QString reason; // what errorString says, after the server's name
    };
    const Case cases[] = {
        {"/ok", kPassword, 0, QString()},
        {"/ok", "wrong", 1, " refused the user name or password (HTTP 401)"},
        {"/missing", kPassword, 1, " has no such item (HTTP 404)"},
        {"/moved", kPassword, 1, " sent the request elsewhere (HTTP 302), which is not followed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        m_access.setPassword(QLatin1String(c.password));
        m_progress.clear();
        QByteArray body;
        EXPECT_EQ(get(url(QLatin1String(c.target)), &body), c.status);
        EXPECT_EQ(m_access.errorString(), c.reason.isEmpty() ? QString() : server + c.reason);
        EXPECT_FALSE(m_access.errorString().contains(QLatin1String(c.password)));
        // The body arrives whatever the status: an error page included.
        EXPECT_FALSE(body.isEmpty());
        ASSERT_GE(m_progress.size(), 2);
        EXPECT_EQ(m_progress.first(), qMakePair(0, 100));
        EXPECT_EQ(m_progress.last(), qMakePair(100, 100));
    }
    // The redirect's target was never asked, with or without credentials.
    EXPECT_TRUE(m_other.requests().isEmpty());

    // A server that is down.
    const quint16 port = QuendleStandIn::closedPort();
    EXPECT_EQ(get(QUrl(QStringLiteral("http://127.0.0.1:%1/ok").arg(port))), 1);
    EXPECT_EQ(m_access.errorString(),
              QStringLiteral("127.0.0.1:%1 refused the connection: no server is listening there").arg(port));
}

TEST_F(XRAccessTest, ABodyShortOfItsLengthFails)
{
    // Half of the announced length arrives. Depending on when the
    // transport sees the connection close, it reports a cut as an error or
    // as the end of the body (with the request repeated on a kept-alive
    // connection); a chunked body under a longer length ends cleanly. None
    // may count, and the reason is one of the two.
    const QByteArray half(221337, 'c');
    m_server.setAnswer("/first", answerOf(200, "first"));
    m_server.setAnswer("/cut", answerOf(200, half, Delivery::CutMidBody));
    m_server.setAnswer("/short", answerOf(200, half, Delivery::ChunkedShort));
    const QString server = "127.0.0.1:" + QString::number(m_server.port());
    const QString closed = server + " closed the connection before the answer was complete";
    const QString shortOf = QStringLiteral("the transfer from %1 ended after 221337 of 442676 bytes").arg(server);
    struct Case
    {
        const char *name;
        const char *target;
        bool reuse; // a request before it on the same connection
        QStringList reasons;
    };
    const Case cases[] = {
        {"cut on a fresh connection", "/cut", false, {closed, shortOf}},
        {"cut on a kept-alive connection", "/cut", true, {closed, shortOf}},
        {"chunked, short of the length", "/short", false, {shortOf}},
    };
    const QString path = m_folder.filePath("img.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.reuse) {
            ASSERT_EQ(m_access.getFile(url("/first"), path), 0);
        }
        EXPECT_EQ(m_access.getFile(url(QLatin1String(c.target)), path), 1);
        EXPECT_TRUE(c.reasons.contains(m_access.errorString())) << m_access.errorString().toStdString();
        // Neither the half nor an earlier file takes its place.
        EXPECT_EQ(fileContent(path), c.reuse ? QByteArray("first") : QByteArray());
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), c.reuse ? 1 : 0);
    }
}

TEST_F(XRAccessTest, BodiesOfAnySizeGoThroughABoundedBuffer)
{
    // A server on a thread of its own sends as fast as the connection
    // takes it, faster than a file is written: the socket holds a bounded
    // number of bytes and the server waits.
    constexpr qint64 kBody = 48 * 1024 * 1024;
    QuendleStandInThread fast{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    Answer withLength;
    withLength.generated = kBody;
    Answer chunked = withLength;
    chunked.delivery = Delivery::Chunked;
    Answer endless;
    endless.delivery = Delivery::ChunkedEndless;
    fast.setAnswer("/length", withLength);
    fast.setAnswer("/chunked", chunked);
    fast.setAnswer("/endless", endless);
    ASSERT_TRUE(fast.start());
    m_access.setServerUrl(QUrl(fast.baseUrl()));
    // Chunks that never end go on until the reader has had enough.
    QObject::connect(&m_access, &XRAccess::dataReadProgress, &m_access, [this](int, int total) {
        if (total == 255 && m_access.requestUrl().path() == "/endless" && m_progress.size() > 5)
            m_access.abort();
    });

    struct Case
    {
        const char *target;
        bool stored;
        QString reason;
    };
    const Case cases[] = {
        {"/length", true, QString()},
        {"/chunked", true, QString()},
        {"/endless", false, "cancelled"},
    };
    const QString path = m_folder.filePath("big.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        m_progress.clear();
        EXPECT_EQ(m_access.getFile(QUrl(fast.baseUrl() + c.target), path), c.stored ? 0 : 1);
        EXPECT_EQ(m_access.errorString(), c.reason);
        EXPECT_GT(m_access.peakBufferedBytes(), 0);
        EXPECT_LE(m_access.peakBufferedBytes(), XRAccess::kReadBufferBytes + XRHttpResponse::kMaxChunkLineBytes);
        if (c.stored) {
            EXPECT_TRUE(holdsGeneratedBody(path, kBody));
        }
        EXPECT_EQ(filesIn(m_folder.path()), c.stored ? QStringList{"big.tif"} : QStringList());
        QFile::remove(path);
    }
}

TEST_F(XRAccessTest, AReaderSlowerThanItsServerGoesOnAfterItsBufferFilled)
{
    // Whoever takes the progress reports may process events and hold the
    // reader while the server sends on: the socket's buffer fills to its
    // bound unannounced, and reading must go on once it is emptied.
    constexpr qint64 kBody = 32 * 1024 * 1024;
    QuendleStandInThread fast{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    Answer answer;
    answer.generated = kBody;
    fast.setAnswer("/slow-reader", answer);
    ASSERT_TRUE(fast.start());
    m_access.setServerUrl(QUrl(fast.baseUrl()));
    // A stop of the reader shows as a stall, within seconds rather than the
    // default minute.
    m_access.setTransferTimeout(5000);
    // As the wall's progress display does: events processed from within
    // the report, while the server sends on.
    QObject::connect(&m_access, &XRAccess::dataReadProgress, &m_access, [] {
        for (int turn = 0; turn < 8; ++turn) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
    });
    const QString path = m_folder.filePath("slow.tif");
    EXPECT_EQ(m_access.getFile(QUrl(fast.baseUrl() + "/slow-reader"), path), 0) << m_access.errorString().toStdString();
    EXPECT_GE(m_access.peakBufferedBytes(), XRAccess::kReadBufferBytes);
    EXPECT_TRUE(holdsGeneratedBody(path, kBody));
}

TEST_F(XRAccessTest, HeadsWithoutEndFailAndAnAbortEndsThemAtOnce)
{
    Answer endless = answerOf(200, QByteArray(), Delivery::EndlessHead);
    Answer trickling = endless;
    trickling.pieceDelayMs = 20;
    m_server.setAnswer("/endless", endless);
    m_server.setAnswer("/trickling", trickling);
    const QString server = "127.0.0.1:" + QString::number(m_server.port());

    QByteArray body;
    EXPECT_EQ(get(url("/endless"), &body), 1);
    EXPECT_EQ(m_access.errorString(),
              QStringLiteral("%1 sent an answer header longer than %2 bytes").arg(server).arg(XRHttpResponse::kMaxHeadBytes));
    EXPECT_LE(m_access.peakBufferedBytes(), XRAccess::kReadBufferBytes + XRHttpResponse::kMaxHeadBytes);
    EXPECT_TRUE(body.isEmpty());

    // A head that trickles is no progress: the stall ends it. (The bound
    // leaves the first piece, due after 20 ms, time to come on a busy
    // machine: the reason differs for a server that sent nothing.)
    m_access.setTransferTimeout(1000);
    EXPECT_EQ(get(url("/trickling")), 1);
    EXPECT_EQ(m_access.errorString(), QStringLiteral("%1 sent no complete answer header within 1 s").arg(server));

    // An abort, and the end of the object that asked, return at once
    // (the bound is generous: it fails only a wait of seconds).
    auto access = std::make_unique<XRAccess>();
    access->setServerUrl(QUrl(m_server.baseUrl()));
    access->setUserName(QLatin1String(kUser));
    access->setPassword(QLatin1String(kPassword));
    QElapsedTimer sinceAbort;
    QTimer::singleShot(200, access.get(), [&] {
        sinceAbort.start();
        access->abort();
    });
    QByteArray data;
    QBuffer buffer(&data);
    EXPECT_EQ(access->get(url("/trickling"), &buffer, XRAccess::kNoLimitMs), 1);
    EXPECT_EQ(access->errorString(), "cancelled");
    access.reset();
    EXPECT_LT(sinceAbort.elapsed(), 2000);
}

TEST_F(XRAccessTest, LengthsThatConflictOrDoNotReadFail)
{
    // The earlier file stays unless the answer is whole and its length
    // certain.
    const QByteArray body(459, 'b');
    const QString server = "127.0.0.1:" + QString::number(m_server.port());
    using Fields = QuendleStandIn::Fields;
    struct Case
    {
        const char *name;
        Fields fields;
        QString reason; // empty: stored
    };
    const Case cases[] = {
        {"10, then 459", {{"Content-Length", "10"}, {"Content-Length", "459"}},
         server + " announced different lengths for the answer"},
        {"a list of 10 and 459", {{"Content-Length", "10, 459"}}, server + " announced different lengths for the answer"},
        {"459 twice", {{"Content-Length", "459"}, {"Content-Length", "459"}}, QString()},
        {"no number", {{"Content-Length", "4 5 9"}},
         server + " announced a length for the answer that is no number this program reads"},
        {"a coding not read", {{"Transfer-Encoding", "gzip"}},
         server + " sent the answer in a transfer coding other than chunked"},
    };
    const QString path = m_folder.filePath("img.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = answerOf(200, body, Delivery::WithoutLength);
        answer.fields = c.fields;
        m_server.setAnswer("/img", answer);
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();
        EXPECT_EQ(m_access.getFile(url("/img"), path), c.reason.isEmpty() ? 0 : 1);
        EXPECT_EQ(m_access.errorString(), c.reason);
        EXPECT_EQ(fileContent(path), c.reason.isEmpty() ? body : QByteArray("earlier"));
        EXPECT_EQ(filesIn(m_folder.path()), QStringList{"img.tif"});
    }
}

TEST_F(XRAccessTest, AnswersThatTrickleEndWithinTheirLimitFilesShowProgress)
{
    // A byte every 20 ms: far longer than the answer limit, yet never
    // silent long enough for the stall.
    Answer trickle = answerOf(200, "<r><image x=\"5\"/>" + QByteArray(200, ' ') + "</r>");
    trickle.pieces = trickle.body.size();
    trickle.pieceDelayMs = 20;
    m_server.setAnswer("/record", trickle);
    m_server.setAnswer("/file", trickle);
    m_access.setAnswerLimit(300);
    const QString server = "127.0.0.1:" + QString::number(m_server.port());

    EXPECT_EQ(m_access.imageRecord(url("/record")).x, 0);
    EXPECT_EQ(m_access.errorString(), QStringLiteral("no complete answer from %1 within 0.3 s").arg(server));

    // An image takes as long as it takes, showing how far it got, until
    // it is cancelled.
    QObject::connect(&m_access, &XRAccess::dataReadProgress, &m_access, [this](int done, int total) {
        if (done > 0 && done < total && m_progress.size() > 5)
            m_access.abort();
    });
    m_progress.clear();
    const QString path = m_folder.filePath("img.tif");
    EXPECT_EQ(m_access.getFile(url("/file"), path), 1);
    EXPECT_EQ(m_access.errorString(), "cancelled");
    ASSERT_GE(m_progress.size(), 6);
    for (qsizetype i = 1; i + 1 < m_progress.size(); ++i) {
        EXPECT_EQ(m_progress.at(i).second, trickle.body.size());
        EXPECT_GT(m_progress.at(i).first, m_progress.at(i - 1).first);
    }
    EXPECT_TRUE(filesIn(m_folder.path()).isEmpty());
}

TEST_F(XRAccessTest, CredentialsGoOnlyToTheirServer)
{
    const QString localhost = QStringLiteral("http://localhost:%1").arg(m_server.port());
    struct Case
    {
        const char *name;
        QString server;
        bool toOther; // ask the second stand-in instead of the first
        bool sent;
    };
    const Case cases[] = {
        {"same origin", m_server.baseUrl(), false, true},
        {"server without scheme", QStringLiteral("127.0.0.1:%1").arg(m_server.port()), false, true},
        {"server with a path", m_server.baseUrl() + "/data_service", false, true},
        {"another port", m_server.baseUrl(), true, false},
        {"another host name", localhost, false, false},
        {"no server", QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_access.setServerUrl(QUrl(c.server));
        QuendleStandIn &asked = c.toOther ? m_other : m_server;
        asked.clearRequests();
        get(QUrl(asked.baseUrl() + "/x"));
        ASSERT_EQ(asked.requests().size(), 1);
        EXPECT_EQ(asked.requests().first().field("Authorization").isNull(), !c.sent);
        // The server's refusal is not blamed on credentials it never saw.
        const QString server = "127.0.0.1:" + QString::number(asked.port());
        EXPECT_EQ(m_access.errorString(),
                  c.sent ? server + " has no such item (HTTP 404)"
                         : server + " asks for a user name and password, which go to the repository's server alone "
                                    "(HTTP 401)");
    }
}

TEST_F(XRAccessTest, OnlyHttpAndHttpsAreAsked)
{
    QFile local(m_folder.filePath("local.txt"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("local content");
    local.close();
    const QUrl urls[] = {
        QUrl::fromLocalFile(local.fileName()),
        QUrl(QStringLiteral("data:text/plain,hello")),
        QUrl(QStringLiteral("ftp://127.0.0.1:%1/x").arg(m_server.port())),
        QUrl(QStringLiteral("relative/path")),
    };
    for (const QUrl &address : urls) {
        SCOPED_TRACE(address.toString().toStdString());
        m_progress.clear();
        QByteArray body;
        EXPECT_EQ(get(address, &body), 1);
        EXPECT_TRUE(body.isEmpty());
        EXPECT_EQ(m_progress, (QList<QPair<int, int>>{{0, 100}, {100, 100}}));
    }
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(XRAccessTest, AbortAndAStalledServerEndTheWait)
{
    m_server.setAnswer("/stall", answerOf(200, QByteArray(), Delivery::Stall));
    m_server.setAnswer("/half", answerOf(200, QByteArray(1000, 'h'), Delivery::StallMidBody));

    const QString server = "127.0.0.1:" + QString::number(m_server.port());

    // abort() from an event handler while the request waits.
    QTimer::singleShot(50, &m_access, &XRAccess::abort);
    EXPECT_EQ(get(url("/stall")), 1);
    EXPECT_EQ(m_access.errorString(), "cancelled");

    // No byte for the transfer timeout: before the head, or mid-body.
    m_access.setTransferTimeout(300);
    EXPECT_EQ(get(url("/stall")), 1);
    EXPECT_EQ(m_access.errorString(), QStringLiteral("no data from %1 for 0.3 s").arg(server));
    QByteArray body;
    EXPECT_EQ(get(url("/half"), &body), 1);
    EXPECT_EQ(m_access.errorString(), QStringLiteral("no data from %1 for 0.3 s").arg(server));
    EXPECT_LE(body.size(), 1000);

    // The time limit of the call itself.
    m_access.setTransferTimeout(XRAccess::kDefaultTransferTimeoutMs);
    EXPECT_EQ(get(url("/stall"), nullptr, 200), 1);
    EXPECT_EQ(m_access.errorString(), QStringLiteral("no complete answer from %1 within 0.2 s").arg(server));

    // The object is fit for the next request.
    m_server.setAnswer("/ok", answerOf(200, "fine"));
    EXPECT_EQ(get(url("/ok"), &body), 0);
    EXPECT_EQ(body, "fine");
}

TEST_F(XRAccessTest, ProgressWithoutATotalCounts)
{
    Answer slow = answerOf(200, QByteArray(300, 's'), Delivery::WithoutLength);
    slow.pieces = 3;
    slow.pieceDelayMs = 150;
    m_server.setAnswer("/slow", slow);
    QByteArray body;
    EXPECT_EQ(get(url("/slow"), &body), 0);
    EXPECT_EQ(body.size(), 300);
    ASSERT_GE(m_progress.size(), 3);
    EXPECT_EQ(m_progress.first(), qMakePair(0, 100));
    EXPECT_EQ(m_progress.last(), qMakePair(100, 100));
    for (qsizetype i = 1; i + 1 < m_progress.size(); ++i)
        EXPECT_EQ(m_progress.at(i), qMakePair(int(i), 255));
}

TEST_F(XRAccessTest, CertificateErrorsAreAskedUntilAccepted)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "this Qt has no TLS backend";
    auto secure = std::make_unique<QuendleStandIn>(QString(), QLatin1String(kUser), QLatin1String(kPassword));
    ASSERT_TRUE(secure->listenSecure(kCertificatePem, kKeyPem));
    const quint16 port = secure->port();
    // The connection closes after each answer, so every request meets the
    // certificate anew.
    secure->setAnswer("/ok", answerOf(200, "over TLS", Delivery::WithoutLength));
    m_access.setServerUrl(QUrl(secure->baseUrl()));
    const QUrl address(secure->baseUrl() + "/ok");
    const QString refused = QStringLiteral("the certificate of 127.0.0.1:%1 was not accepted").arg(port);

    // The question is modal; it is answered from its own event loop.
    QList<QMessageBox::StandardButton> answers;
    QStringList questions;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || answers.isEmpty())
            return;
        questions.append(box->text());
        box->button(answers.takeFirst())->click();
    });
    answerer.start();

    answers = {QMessageBox::No};
    EXPECT_EQ(get(address), 1); // refused
    EXPECT_EQ(m_access.errorString(), refused);
    answers = {QMessageBox::Yes};
    QByteArray body;
    EXPECT_EQ(get(address, &body), 0); // asked again, accepted
    EXPECT_EQ(body, "over TLS");
    EXPECT_EQ(get(address, &body), 0); // not asked again
    EXPECT_EQ(secure->requests().size(), 2);

    // Another party with a certificate of its own at the same host and
    // port is asked about, and gets nothing when refused.
    secure.reset();
    QuendleStandIn other{QString(), QLatin1String(kUser), QLatin1String(kPassword)};
    ASSERT_TRUE(other.listenSecure(kOtherCertificatePem, kOtherKeyPem, port));
    other.setAnswer("/ok", answerOf(200, "someone else", Delivery::WithoutLength));
    answers = {QMessageBox::No};
    EXPECT_EQ(get(address, &body), 1);
    EXPECT_EQ(m_access.errorString(), refused);
    EXPECT_TRUE(other.requests().isEmpty());
    answerer.stop();

    ASSERT_EQ(questions.size(), 3);
    for (const QString &question : questions) {
        EXPECT_TRUE(question.startsWith("SSL Errors:\n\n" + address.toString() + "\n\n")) << question.toStdString();
        EXPECT_TRUE(question.endsWith("Do you want to ignore these errors for this host?"));
        EXPECT_FALSE(question.contains(QLatin1String(kPassword)));
    }
}

TEST_F(XRAccessTest, ImageFileNames)
{
    const QString src = m_server.baseUrl() + "/img/1";
    const QString fallback = "quendlik_image_" + QString::fromLatin1(QUrl::toPercentEncoding(src));
    struct Case
    {
        const char *name;
        QByteArray answer; // the whole XML document
        QString expected;  // "" for the fallback
    };
    const Case cases[] = {
        {"folders", R"(<r><image><tag name="filename" value="a/b/c.tif"/></image></r>)", "c.tif"},
        {"backslashes", R"(<r><image><tag name="filename" value="C:\data\d.tif"/></image></r>)", "d.tif"},
        {"empty", R"(<r><image><tag name="filename" value=""/></image></r>)", ""},
        {"dot", R"(<r><image><tag name="filename" value="."/></image></r>)", ""},
        {"dot dot", R"(<r><image><tag name="filename" value="a/.."/></image></r>)", ""},
        {"hidden file", R"(<r><image><tag name="filename" value=".bashrc"/></image></r>)", ""},
        {"tag not first", R"(<r><image><tag name="x" value="y"/><tag name="filename" value="e.tif"/></image></r>)", ""},
        {"not XML", "no xml at all", ""},
        {"UTF-8 undeclared", "<r><image><tag name=\"filename\" value=\"Zelle_\xC2\xB5.tif\"/></image></r>",
         QStringLiteral("Zelle_\u00B5.tif")},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><image><tag name=\"filename\" "
                           "value=\"Zelle_\xC2\xB5.tif\"/></image></r>",
         QStringLiteral("Zelle_\u00B5.tif")},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><image><tag name=\"filename\" "
                             "value=\"Zelle_\xB5.tif\"/></image></r>",
         QStringLiteral("Zelle_\u00B5.tif")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clearRequests();
        m_server.setAnswer("/img/1?filename", answerOf(200, c.answer));
        EXPECT_EQ(m_access.imageFileName(QUrl(src)), c.expected.isEmpty() ? fallback : c.expected);
        ASSERT_EQ(m_server.requests().size(), 1);
        EXPECT_EQ(m_server.requests().first().target, "/img/1?filename");
    }
    // A source that is no web address is never asked.
    m_server.clearRequests();
    EXPECT_EQ(m_access.imageFileName(QUrl(QStringLiteral("a/b"))), QStringLiteral("quendlik_image_a%2Fb"));
    EXPECT_EQ(m_access.imageFileName(QUrl()), QStringLiteral("quendlik_image_"));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(XRAccessTest, ImageRecords)
{
    struct Case
    {
        const char *name;
        QByteArray answer;
        XRImageRecord expected;
    };
    XRImageRecord full;
    full.uri = QStringLiteral("http://h/data_service/image/7");
    full.src = QStringLiteral("http://h/image_service/image/7");
    full.ts = QDateTime(QDate(2010, 2, 3), QTime(4, 5, 6));
    full.perm = 1;
    full.x = 640;
    full.y = 480;
    full.z = 5;
    full.t = 2;
    full.ch = 3;
    XRImageRecord odd;
    odd.y = 12;
    const Case cases[] = {
        {"every field",
         R"(<resource><image uri="http://h/data_service/image/7" src="http://h/image_service/image/7" )"
         R"(ts="2010-02-03 04:05:06" perm="1" x="640" y="480" z="5" t="2" ch="3"/></resource>)",
         full},
        {"other date layout, no number",
         R"(<resource><other/><image ts="2010/02/03 04:05" x="abc" y="12"/></resource>)", odd},
        {"no image element", "<resource><img x=\"1\"/></resource>", XRImageRecord()},
        {"not XML", "<resource", XRImageRecord()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setAnswer("/data_service/image/7", answerOf(200, c.answer));
        const XRImageRecord record = m_access.imageRecord(url("/data_service/image/7"));
        EXPECT_EQ(record.uri, c.expected.uri);
        EXPECT_EQ(record.src, c.expected.src);
        EXPECT_EQ(record.ts, c.expected.ts);
        EXPECT_EQ(record.perm, c.expected.perm);
        EXPECT_EQ(record.x, c.expected.x);
        EXPECT_EQ(record.y, c.expected.y);
        EXPECT_EQ(record.z, c.expected.z);
        EXPECT_EQ(record.t, c.expected.t);
        EXPECT_EQ(record.ch, c.expected.ch);
    }
}

TEST_F(XRAccessTest, TagsSearchAnnotationsAndThumbnail)
{
    m_server.setAnswer("/data_service/image/1/tags",
                       xmlAnswer(R"(<resource><tag name="a" value="1"/><tag name="b"/><tag name="a" value="2"/></resource>)"));
    const QHash<QString, QString> tags = m_access.tags(url("/data_service/image/1"));
    EXPECT_EQ(tags, (QHash<QString, QString>{{"a", "2"}, {"b", ""}}));

    m_server.setAnswer("/ds/images?tag_query=a%20b%2Fc",
                       xmlAnswer(R"(<resource><image uri="u1"/><image uri="u2"/></resource>)"));
    const QList<XRImageRecord> found = m_access.searchImages(QStringLiteral("a b/c"));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).uri, "u1");
    EXPECT_EQ(found.at(1).uri, "u2");

    m_server.setAnswer("/data_service/image/1/gobjects?view=deep,canonical", xmlAnswer("<gobjects/>"));
    m_server.setAnswer("/extra/gob?kind=x&view=deep,canonical", xmlAnswer("<gobjects/>"));
    const QString gox = m_folder.filePath("a.gox");
    EXPECT_EQ(m_access.downloadGobjects(url("/data_service/image/1"), gox), 0);
    EXPECT_EQ(m_access.downloadGobjectsUrl(url("/extra/gob?kind=x"), gox), 0);

    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    Answer png = answerOf(200, QByteArray());
    QBuffer pngBuffer(&png.body);
    pngBuffer.open(QIODevice::WriteOnly);
    picture.save(&pngBuffer, "PNG");
    m_server.setAnswer("/image_service/image/1?thumbnail=200,200,BC", png);
    EXPECT_EQ(m_access.thumbnail(url("/image_service/image/1")).size(), QSize(8, 6));
    m_server.setAnswer("/image_service/image/1?thumbnail=200,200,BC", answerOf(404, png.body));
    EXPECT_TRUE(m_access.thumbnail(url("/image_service/image/1")).isNull());
}

TEST_F(XRAccessTest, AnswersHeldInMemoryAreCapped)
{
    const QByteArray document = "<r><image x=\"5\"/></r>";
    QByteArray huge = document;
    huge.append(XRAccess::kMaxAnswerBytes - huge.size() + 1, ' ');
    m_server.setAnswer("/huge", answerOf(200, huge));
    EXPECT_TRUE(m_access.getBytes(url("/huge"), XRAccess::kNoLimitMs).isEmpty());
    EXPECT_EQ(m_access.imageRecord(url("/huge")).x, 0);

    huge.chop(1); // exactly at the cap
    m_server.setAnswer("/huge", answerOf(200, huge));
    EXPECT_EQ(m_access.imageRecord(url("/huge")).x, 5);
}

// An "image" with x = 5 beside elements nested n deep (the document
// element at 1).
QByteArray nestedAnswer(int n)
{
    QByteArray answer = "<r><image x=\"5\"/>";
    for (int i = 2; i <= n; ++i)
        answer += "<a>";
    for (int i = 2; i <= n; ++i)
        answer += "</a>";
    return answer + "</r>";
}

// One "image" with x = 5 and n attributes in all.
QByteArray attributedAnswer(int n)
{
    QByteArray answer = "<r><image x=\"5\"";
    for (int i = 1; i < n; ++i)
        answer += " a" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
    return answer + "/></r>";
}

QByteArray utf16(const QByteArray &text)
{
    const QString decoded = QString::fromLatin1(text);
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(decoded.utf16()), decoded.size() * 2);
}

TEST(XRAnswerBounds, DeepOrCrowdedAnswersAreRefusedInOnePass)
{
    const int depth = XRAccess::kMaxAnswerDepth;
    const int attributes = XRAccess::kMaxAnswerAttributes;
    QByteArray hiddenInComment = "<r><!--";
    for (int i = 0; i <= depth; ++i)
        hiddenInComment += "<a x='1' y='2'>";
    hiddenInComment += "--><image x=\"5\" note='a > b'/></r>";
    // "<!-->" opens a comment; read as a whole one, the quote after it
    // would hide the crowded element that follows from the scan.
    QByteArray crowdedAfterShortComment = "<r><!--><x a=\"--><image x='5'";
    for (int i = 1; i <= attributes; ++i)
        crowdedAfterShortComment += " a" + QByteArray::number(i) + "='1'";
    crowdedAfterShortComment += "/></r>";
    struct Case
    {
        const char *name;
        QByteArray answer;
        int x; // of the record read; 0 when refused
    };
    const Case cases[] = {
        {"nested to the bound", nestedAnswer(depth), 5},
        {"one level deeper", nestedAnswer(depth + 1), 0},
        {"30,000 levels", nestedAnswer(30000), 0},
        {"attributes to the bound", attributedAnswer(attributes), 5},
        {"one attribute more", attributedAnswer(attributes + 1), 0},
        {"100,000 attributes", attributedAnswer(100000), 0},
        {"markup in a comment, a '>' in a value", hiddenInComment, 5},
        {"a comment opened by \"<!-->\"", crowdedAfterShortComment, 0},
        // A declaration may give an element any number of attributes.
        {"a document type", "<!DOCTYPE r [<!ATTLIST image y CDATA '7'>]><r><image x=\"5\"/></r>", 0},
        // The bounds hold for the text as decoded, not for its bytes.
        {"UTF-16 nested to the bound", utf16(nestedAnswer(depth)), 5},
        {"UTF-16 one level deeper", utf16(nestedAnswer(depth + 1)), 0},
        {"an encoding no decoder knows", "<?xml version='1.0' encoding='x-none'?><r><image x=\"5\"/></r>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xrImageRecordOf(c.answer).x, c.x);
        EXPECT_EQ(xrImagesOf(c.answer).size(), c.x ? 1 : 0);
    }
}

TEST(XRPlainFileName, KeepsTheLastPartUnlessHidden)
{
    EXPECT_EQ(xrPlainFileName(QStringLiteral("a/b\\c.tif")), QStringLiteral("c.tif"));
    EXPECT_EQ(xrPlainFileName(QStringLiteral("c.tif.")), QStringLiteral("c.tif."));
    EXPECT_EQ(xrPlainFileName(QStringLiteral("a/")), QString());
    EXPECT_EQ(xrPlainFileName(QStringLiteral("..\\.profile")), QString());
}

} // namespace
