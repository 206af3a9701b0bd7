// The download of one repository image, shared by the downloader behind
// "orbany://" links and the browser dialog: record, file name, image file,
// annotations.
//
// An image that could not be stored leaves nothing behind: no partial file
// (getFile) and no annotation file beside a name that holds no image. The
// steps are one run of requests, so a Cancel ends the download whole
// whenever it comes: while a request waits, while an answer is parsed, or
// between two requests (a failed file-name request is no reason to store
// the image under the fallback name when it failed because of the Cancel).
#include "quendlikAccess.h"
#include "quendlikDownloadFile.h"

#include <QScopeGuard>

namespace {

const char kAnnotationSuffix[] = ".gox";

} // namespace

XRDownload XRAccess::downloadImage(const QUrl &resource, const QString &folder, const QUrl &gobjects,
                                   const std::function<bool()> &stopped)
{
    beginRun();
    const auto runEnd = qScopeGuard([this] { endRun(); });
    // What a download killed with its program left; those of downloads
    // still running stay.
    xrRemoveStalePartFiles(folder);

    XRDownload download;
    const auto cancelled = [&] {
        if (!stopped() && !aborted())
            return false;
        download.errorString = QStringLiteral("cancelled");
        return true;
    };

    const XRImageRecord record = imageRecord(resource);
    if (cancelled())
        return download;
    if (record.src.isEmpty()) {
        // The request's own failure says more than the empty record.
        download.errorString = errorString().isEmpty()
                                   ? QStringLiteral("the repository's answer for the resource names no image file")
                                   : errorString();
        return download;
    }
    const QUrl src(record.src);
    const QString path = folder + QLatin1Char('/') + imageFileName(src);
    if (cancelled())
        return download;
    if (getFile(src, path) != 0) {
        if (!cancelled())
            download.errorString = errorString();
        return download;
    }
    download.imageFileName = path;

    const QString gobPath = path + QLatin1String(kAnnotationSuffix);
    const int gobStatus = gobjects.isEmpty() ? downloadGobjects(QUrl(record.uri), gobPath)
                                             : downloadGobjectsUrl(gobjects, gobPath);
    if (gobStatus == 0)
        download.gobFileName = gobPath;
    else
        cancelled(); // the image stays stored
    return download;
}
