// Fuzz entry point of the repository client's XML answer readers: the input
// is one answer, read as an image record, a "filename" answer, a tag table
// and a search result. A file name that comes out must be a plain name that
// cannot leave the download folder or hide in it. Reading is linear in the
// answer (depth and attributes bounded): an input that takes long is a
// fault (-timeout).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quendlikAccess.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > size_t(XRAccess::kMaxAnswerBytes))
        return 0;
    const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const XRImageRecord record = xrImageRecordOf(answer);
    volatile qsizetype seen = record.uri.size() + record.src.size();
    (void)seen;

    const QString name = xrFileNameOf(answer);
    if (!name.isEmpty()) {
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            fail("a file name that names a folder");
        if (name.startsWith(QLatin1Char('.')))
            fail("a file name beginning with a dot");
    }
    const QString fallback = xrFallbackFileName(QUrl(record.src));
    if (fallback.contains(QLatin1Char('/')))
        fail("a fallback name that names a folder");

    volatile qsizetype tags = xrTagsOf(answer).size();
    volatile qsizetype images = xrImagesOf(answer).size();
    (void)tags;
    (void)images;
    return 0;
}
