// Reading and writing image values through the format layer: a page and the
// metadata of the file's first page through a temporary metadata session,
// and the samples through the format manager's one-call writer.

#include "dimage.h"

#include <cstdint>
#include <memory>

#include "formats/metadatasession.h"

DImage::DImage(const char *fileName, int page) : DImage()
{
    read(fileName ? std::string(fileName) : std::string(), page);
}

DImage::DImage(const std::string &fileName, int page) : DImage()
{
    read(fileName, page);
}

bool DImage::read(const std::string &fileName, int page)
{
    createBitmap();
    m_tags.clear();
    if (!m_bitmap || page < 0)
        return false;
    try {
        MetadataSession session;
        if (session.startReading(fileName) != 0) {
            session.endSession();
            return false;
        }
        const int result = session.readPage(m_bitmap, static_cast<uint32_t>(page));
        // The file's first page describes the file, whichever page was read.
        session.parsePageMetadata(0);
        DTagMap tags = session.metadata();
        session.endSession();
        if (result != 0) {
            // A page that failed half-way is not handed out as an image.
            createBitmap();
            return false;
        }
        m_tags = std::move(tags);
        return true;
    } catch (...) {
        createBitmap();
        m_tags.clear();
        return false;
    }
}

bool DImage::write(const std::string &fileName, const std::string &formatName,
                   const std::string &options) const
{
    if (!m_bitmap)
        return false;
    try {
        // A page read from a stack keeps the stack's Z and T sizes; written
        // alone, it is one plane, or a writer that describes the sizes
        // (OME-TIFF) would promise pages the file does not hold.
        const ImageBitmap *bitmap = m_bitmap;
        std::unique_ptr<ImageBitmap> single;
        if (static_cast<uint64_t>(bitmap->info.zsize) * bitmap->info.tsize != 1) {
            single = std::make_unique<ImageBitmap>(*bitmap);
            single->info.zsize = 1;
            single->info.tsize = 1;
            bitmap = single.get();
        }
        MetadataSession session;
        return session.writeImageFile(fileName.c_str(), bitmap, formatName.c_str(),
                                      options.c_str()) == 0;
    } catch (...) {
        return false;
    }
}
