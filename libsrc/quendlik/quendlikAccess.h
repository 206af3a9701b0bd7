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
// target as it arrives, through a socket that holds a bounded number of
// bytes (a server faster than the target waits), so an image is never held
// in memory; it counts only when it is as long as announced, and its head,
// its length and its chunks are read within bounds (XRHttpResponse). XML
// answers are capped in bytes, time, depth and attributes and read on a
// thread of their own, files are replaced only once complete and never
// written through a link, only http and https are ever asked, redirects are
// not followed, and the credentials go only to the server this object was
// told about. A failure says why in errorString, in words that name no
// credential.
//
// Each request has a connection of its own, closed with its answer: the
// end of an answer never depends on a connection's earlier state, and
// ending a request is closing its socket, which never waits.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QIODevice;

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

// The transport: the credentials, the abort flag and the progress reports.
class XRAccessBase : public QObject
{
    Q_OBJECT

public:
    // A request that passes no limit of its own waits this long.
    static constexpr int kNoLimitMs = 100000000;
    // A transfer that receives nothing for this long fails: no byte of the
    // body, or no complete head (a head that trickles counts as nothing).
    static constexpr int kDefaultTransferTimeoutMs = 60000;
    // What a request's socket holds before it stops reading: the server
    // then waits while the target is written.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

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

    // How long a transfer may go without receiving a byte of the body, or
    // without completing the head (tests shorten it); 0 or less keeps the
    // default.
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
    // transfer timeout, limitMs passed, or abort(); also an answer whose
    // head passes its bound, whose lengths conflict or do not read, or
    // whose chunks are malformed. Nothing more reaches target once it has
    // returned. Reports (0, 100) first and (100, 100) last.
    int get(const QUrl &url, QIODevice *target, int limitMs);
    // Why the last request failed, in words for the user ("127.0.0.1:8080
    // refused the user name or password (HTTP 401)"); empty after a
    // success. Names the server by host and port: never a credential.
    QString errorString() const;
    // The most bytes the last request held between the network and its
    // target at once (tests check that this stays bounded whatever the
    // answer's size).
    qint64 peakBufferedBytes() const;

signals:
    // Transfer progress: at most one report per 100 ms while a transfer
    // runs; without a total from the server, (n, 255) with n counting up
    // modulo 256.
    void dataReadProgress(int done, int total);

public slots:
    // Ends the running request (it fails) at its next poll; processes
    // pending events once so the wait sees it. Within a run (beginRun) it
    // also fails every request after it until the run ends.
    void abort();

protected:
    // For the requests that fail before they ask (a file that cannot be
    // created).
    void setErrorString(const QString &text);

    // A run of requests that one abort() ends whole, whenever it comes:
    // between two requests, or while an answer is read. Outside a run each
    // request clears the abort flag when it starts and ends, so an abort
    // ends the running request only.
    void beginRun();
    void endRun();
    // Whether abort() was called since the run began.
    bool aborted() const;

private:
    enum class State { Unconnected, Connecting, Reading };

    int transfer(const QUrl &url, QIODevice *target, int limitMs);
    bool sendsCredentialsTo(const QUrl &url) const;
    void onHttpReadProgress(qint64 done, qint64 total);
    // Asks the user whether to go on despite errors of the certificate of
    // url's server; true when they agreed, now or before for the same
    // errors of the same certificate.
    bool acceptsCertificateErrors(const QUrl &url, const QList<QSslError> &errors);

    bool m_abort = false;
    int m_runDepth = 0;
    quint8 m_progressCounter = 0;
    QUrl m_serverUrl;
    QUrl m_requestUrl;
    QString m_userName;
    QString m_password;
    QElapsedTimer m_progressTime;
    // The certificate errors the user accepted, by host key ("host:port").
    // Each error names its certificate: another certificate at that host,
    // which may be another party's, is asked about anew.
    QHash<QString, QList<QSslError>> m_acceptedErrors;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
    State m_state = State::Unconnected;
    QString m_errorString;
    qint64 m_peakBufferedBytes = 0;
};

// What XRAccess::downloadImage stored: full paths, empty for what it could
// not store, and why the download did not end well.
struct XRDownload
{
    QString imageFileName;
    QString gobFileName;
    // Empty when the image was stored and no Cancel came; "cancelled" after
    // a Cancel, even one during the annotations' transfer (the image stored
    // before it stays, and is named).
    QString errorString;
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
    // How long such an answer may take in all, however it trickles: a
    // record is a few hundred bytes, a search list of thousands of images
    // a megabyte.
    static constexpr int kDefaultAnswerLimitMs = 60000;
    // An XML answer is refused when an element lies deeper than this (the
    // document element at 1) or holds more attributes: the repository's
    // answers are a few levels deep, with a handful of attributes each.
    static constexpr int kMaxAnswerDepth = 32;
    static constexpr int kMaxAnswerAttributes = 64;

    explicit XRAccess(QObject *parent = nullptr);

    // The time limit of the answers held in memory (tests shorten it); 0 or
    // less keeps the default.
    void setAnswerLimit(int ms);

    // The body that arrived, whether or not the transfer succeeded; empty
    // when it grew past kMaxAnswerBytes.
    QByteArray getBytes(const QUrl &url, int limitMs);
    // getBytes as UTF-8 text, within the answer limit.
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
    // ".gox" appended (from gobjects, else below the record's uri). The
    // steps are one run: abort() ends the download whole, whenever it
    // comes, and so does stopped() turning true; either ends it as
    // cancelled. First clears the temporary files that downloads no longer
    // running left in folder.
    XRDownload downloadImage(const QUrl &resource, const QString &folder, const QUrl &gobjects,
                             const std::function<bool()> &stopped);

private:
    int m_answerLimitMs = kDefaultAnswerLimitMs;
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
