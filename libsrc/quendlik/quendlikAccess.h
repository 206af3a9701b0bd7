#pragma once
// The request layer of the repository client: HTTP GET requests against the
// Quendle web image repository with basic authentication, and the XML
// answers turned into image records, file names and tags.
//
// Every request blocks its caller until the transfer has ended, failed, run
// out of time or been aborted; the wait processes events, so the GUI stays
// alive and a Cancel button can call abort(). Everything runs on the GUI
// thread.
//
// What the repository sends is hostile input: an answer is written to its
// target as it arrives (an image is never held in memory) and counts only
// when it is as long as announced, XML answers are capped in bytes, depth
// and attributes and read on a thread of their own, files are replaced
// only once complete and never written through a link, only http and https
// are ever asked, redirects are not followed, and the credentials go only
// to the server this object was told about. A failure says why in
// errorString, in words that name no credential.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkReply;

// One repository image. The default record (empty texts, invalid time, all
// integers 0) stands for "nothing could be read".
struct XRImageRecord
{
    QString uri; // resource address: annotations and tags are below it
    QString src; // address of the image file: name, file and thumbnail
    QDateTime ts;
    int perm = 0; // as the repository gives it; not interpreted
    int t = 0;
    int y = 0;
    int x = 0;
    int z = 0;
    int ch = 0;
};

// The transport: one network access manager, the credentials, the abort
// flag and the progress reports.
class XRAccessBase : public QObject
{
    Q_OBJECT

public:
    // A request that passes no limit of its own waits this long.
    static constexpr int kNoLimitMs = 100000000;
    // A transfer that receives nothing for this long fails.
    static constexpr int kDefaultTransferTimeoutMs = 60000;

    explicit XRAccessBase(QObject *parent = nullptr);
    ~XRAccessBase() override;

    // The repository server: searches are made below it, and the
    // credentials are sent only to its scheme, host and port. A URL without
    // a scheme ("host:port" included) gets "http".
    void setServerUrl(const QUrl &url);
    QUrl serverUrl() const;
    // The URL of the running or last request.
    QUrl requestUrl() const;

    void setUserName(const QString &name);
    void setPassword(const QString &password);

    // How long a transfer may go without receiving a byte (tests shorten
    // it); 0 or less keeps the default.
    void setTransferTimeout(int ms);

    // "Connecting" from the start of a request until its first byte,
    // "Reading" after it, "Unconnected" between requests.
    QString stateName() const;

    // Fetches url into target and returns 0 when the server answered 200
    // with the whole body (as many bytes as it announced, when it announced
    // a length), 1 in every other case: another status (a redirect
    // included), a transport error, a body cut short, a scheme other than
    // http or https (nothing is asked), a target that cannot be opened or
    // written (nothing is asked, or the transfer stops), no byte for the
    // transfer timeout, limitMs passed, or abort(). Nothing more reaches
    // target once it has returned. Reports (0, 100) first and (100, 100)
    // last.
    int get(const QUrl &url, QIODevice *target, int limitMs);
    // Why the last request failed, in words for the user ("127.0.0.1:8080
    // refused the user name or password (HTTP 401)"); empty after a
    // success. Names the server by host and port: never a credential.
    QString errorString() const;

signals:
    // Transfer progress: at most one report per 100 ms while a transfer
    // runs; without a total from the server, (n, 255) with n counting up
    // modulo 256.
    void dataReadProgress(int done, int total);

public slots:
    // Ends the running request (it fails) at its next poll; processes
    // pending events once so the wait sees it.
    void abort();

private slots:
    void onHttpReadProgress(qint64 done, qint64 total);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

protected:
    // For the requests that fail before they ask (a file that cannot be
    // created).
    void setErrorString(const QString &text);

private:
    enum class State { Unconnected, Connecting, Reading };

    int transfer(const QUrl &url, QIODevice *target, int limitMs);
    bool sendsCredentialsTo(const QUrl &url) const;

    QNetworkAccessManager m_manager;
    bool m_abort = false;
    quint8 m_progressCounter = 0;
    QUrl m_serverUrl;
    QUrl m_requestUrl;
    QString m_userName;
    QString m_password;
    QElapsedTimer m_progressTime;
    // Host keys ("host:port") whose certificate errors the user accepted.
    QStringList m_acceptedHosts;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
    State m_state = State::Unconnected;
    QPointer<QNetworkReply> m_reply;
    QString m_errorString;
};

// What XRAccess::downloadImage stored: full paths, empty for what it could
// not store, and why no image was stored.
struct XRDownload
{
    QString imageFileName;
    QString gobFileName;
    QString errorString; // empty when the image was stored
};

// The repository's requests. Operations that return a status give 0 for
// success and 1 for failure; the others give an empty result (default
// record, empty list or table, null pixmap) when nothing could be read.
class XRAccess : public XRAccessBase
{
    Q_OBJECT

public:
    // The largest XML answer or thumbnail taken in: these are held in
    // memory whole.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
    // An XML answer is refused when an element lies deeper than this (the
    // document element at 1) or holds more attributes: the repository's
    // answers are a few levels deep, with a handful of attributes each.
    static constexpr int kMaxAnswerDepth = 32;
    static constexpr int kMaxAnswerAttributes = 64;

    explicit XRAccess(QObject *parent = nullptr);

    // The body that arrived, whether or not the transfer succeeded; empty
    // when it grew past kMaxAnswerBytes.
    QByteArray getBytes(const QUrl &url, int limitMs);
    // getBytes as UTF-8 text.
    QString getString(const QUrl &url);
    // Stores the body in the file at path, which is replaced only when the
    // transfer succeeded: a failure leaves an existing file as it was and
    // no partial file behind. A link at path is replaced, never followed.
    int getFile(const QUrl &url, const QString &path);

    XRImageRecord imageRecord(const QUrl &resource);
    // A plain file name for the image file at src, never empty: the
    // repository's "filename" tag reduced to its last part, else
    // "quendlik_image_" and src percent-encoded.
    QString imageFileName(const QUrl &src);
    int downloadGobjects(const QUrl &uri, const QString &path);
    int downloadGobjectsUrl(const QUrl &url, const QString &path);
    QPixmap thumbnail(const QUrl &src);
    QHash<QString, QString> tags(const QUrl &uri);
    QList<XRImageRecord> searchImages(const QString &query);

    // The download of one image (quendlikAccess_download.cpp): the record
    // of resource, the image file into folder under the repository's name,
    // then, only when the image was stored, its annotations beside it with
    // ".gox" appended (from gobjects, else below the record's uri). Ends
    // early, as cancelled, once stopped() is true between two requests.
    XRDownload downloadImage(const QUrl &resource, const QString &folder, const QUrl &gobjects,
                             const std::function<bool()> &stopped);
};

// The readers of the repository's XML answers (quendlikAnswers.cpp), from
// the answer's bytes; each gives its empty result for an answer that does
// not parse, breaks the bounds above, declares a document type, or lacks the
// elements it reads. Each is linear in the answer's bytes and may run on
// any thread.
// The first "image" element below the document element.
XRImageRecord xrImageRecordOf(const QByteArray &answer);
// The "filename" tag when it is the first "tag" of the first "image",
// reduced by xrPlainFileName; empty when there is none.
QString xrFileNameOf(const QByteArray &answer);
// Every "tag" below the document element, name to value; a later name
// replaces an earlier one.
QHash<QString, QString> xrTagsOf(const QByteArray &answer);
// Every "image" below the document element, in document order.
QList<XRImageRecord> xrImagesOf(const QByteArray &answer);

// The plain-file-name rule of imageFileName, on its own: the text after the
// last "/" or "\", empty when that is empty or begins with "." (".", "..",
// and hidden files such as a shell's start-up file).
QString xrPlainFileName(const QString &name);
// The fallback name of imageFileName: "quendlik_image_" and src
// percent-encoded (every byte but letters, digits and "-._~").
QString xrFallbackFileName(const QUrl &src);
