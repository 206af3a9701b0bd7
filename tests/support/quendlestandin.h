#pragma once
// A stand-in for the Quendle web image repository: a small HTTP/1.1 server
// on 127.0.0.1 that serves the files of one folder as repository images,
// for the client's tests (in-process) and for trying the viewer against it
// (tools/repostandin).
//
// Image n (1-based, files in name order) is the record
// "/data_service/image/n" (an "image" element with uri, src, ts, x, y, z,
// t, ch), with "/tags" and "/gobjects" below it; its file is
// "/image_service/image/n", which also answers "?filename" and
// "?thumbnail=...". "/ds/images" lists every record and "/quendlik/browser"
// is a page linking each image to "/quendlik/view?resource=<record URL>".
// Everything but the view pages answers 401 without the Basic credentials.
//
// Tests put answers of their own in place of any target (a redirect, a 404,
// a stall, a body without a length, in slow pieces or in chunks, a body of
// gigabytes made as it goes out, chunks or header fields that never end),
// and read back every request line and header field received.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <memory>

class QuendleStandIn : public QObject
{
    Q_OBJECT

public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        Fields fields; // in the order received
        // The value of the first field of that name (compared without regard
        // to case); null when there is none.
        QByteArray field(const QByteArray &name) const;
    };

    enum class Delivery {
        WithLength,    // "Content-Length", then the body
        WithoutLength, // no length; the connection closes after the body
        Stall,         // nothing at all is answered
        StallMidBody,  // the head claims twice the body, half of it follows
        CutMidBody,    // as StallMidBody, then the connection closes
        ChunkedShort,  // the head claims twice the body, which follows whole
                       // in chunks: the body ends cleanly, short of its length
        Chunked,       // the body in chunks (one per piece), then the last chunk
        ChunkedEndless, // chunks of the generated pattern that never end
        EndlessHead,   // header fields that never end, one per piece delay
                       // (as fast as the connection takes them without one)
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        // When set, the body is this file, read as it goes out.
        QString file;
        // When above 0, the body is this many bytes of a pattern
        // (generatedByte), made as they go out: never held whole.
        qint64 generated = 0;
        QByteArray contentType = "text/xml";
        Fields fields;
        Delivery delivery = Delivery::WithLength;
        // The body goes out in this many pieces, each after the delay.
        int pieces = 1;
        int pieceDelayMs = 0;
    };

    // Serves the files of folder (may be empty) to user and password.
    QuendleStandIn(const QString &folder, const QString &user, const QString &password, QObject *parent = nullptr);
    ~QuendleStandIn() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    // The same over TLS with the certificate and key given (PEM).
    bool listenSecure(const QByteArray &certificatePem, const QByteArray &keyPem, quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>", or "https://..." when secure.
    QString baseUrl() const;
    // A port on 127.0.0.1 where nothing listens: a server that is down.
    static quint16 closedPort();
    // The byte at offset of a generated body; the pattern repeats after
    // kGeneratedPeriod bytes (a prime, so that pieces of a power of two
    // begin at different places of it).
    static constexpr qint64 kGeneratedPeriod = 251;
    static char generatedByte(qint64 offset);
    // The record URL of image n (1-based).
    QString recordUrl(int n) const;
    // An "orbany://" link to image n with the credentials.
    QString link(int n) const;
    QStringList imageNames() const { return m_images; }

    // Answers target (path and query as received) with answer from now on,
    // when the request carries the credentials.
    void setAnswer(const QByteArray &target, const Answer &answer);
    void clearAnswers();
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const QByteArray &target);

private:
    class Connection;
    friend class Connection;

    bool listenOn(std::unique_ptr<QTcpServer> server, quint16 port);
    Answer answerFor(const Request &request) const;
    Answer repositoryAnswer(const QByteArray &path, const QByteArray &query) const;
    QByteArray recordElement(int n) const;
    bool authorized(const Request &request) const;

    std::unique_ptr<QTcpServer> m_server;
    QString m_folder;
    QString m_user;
    QString m_password;
    QStringList m_images;
    QByteArray m_credentials;
    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
};
