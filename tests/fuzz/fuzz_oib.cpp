// Fuzz entry point of the compound-document reader and the OIB codec. The
// input is written to an in-memory file and opened by name, as the codec
// reads only named files. The reader alone walks the directory from the
// root and reads every stream it reaches, whole and byte by byte at its
// ends; then the codec opens the file, reads every page up to the visit
// limit and exports its metadata.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecio.h"
#include "fuzz_support.h"
#include "oib/compoundfile.h"
#include "oib/oibcodec.h"

namespace {

// Streams read per input and bytes read per stream: enough for every path
// of the reader, few enough that a directory of thousands stays fast.
constexpr size_t kMaxStreamsVisited = 64;
constexpr uint32_t kMaxStreamBytes = 1u << 20;

std::string inputAsFile(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("fuzz-oib-input", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return std::string();
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0)
            return std::string();
        done += static_cast<size_t>(put);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

void readStream(CompoundFile &file, const std::string &path)
{
    CompoundStream stream(file, path);
    std::vector<uint8_t> bytes(std::min(stream.size(), kMaxStreamBytes));
    const uint32_t got = stream.read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (got > bytes.size())
        fuzz::fail("a stream read more bytes than asked for");
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < got; ++i)
        sink = sink + bytes[i];
    for (uint32_t position : {0u, stream.size() / 2, stream.size() - 1, stream.size()}) {
        stream.setPosition(position);
        sink = sink + static_cast<uint8_t>(stream.readByte());
    }
    (void)sink;
}

// Breadth first from the root, each record once.
void walkDirectory(CompoundFile &file)
{
    const CompoundDirectory &directory = file.directory();
    std::vector<bool> seen(directory.count(), false);
    std::vector<std::pair<uint32_t, std::string>> pending{{0, ""}};
    size_t streams = 0;
    for (size_t next = 0; next < pending.size() && streams < kMaxStreamsVisited; ++next) {
        const auto [index, path] = pending[next];
        for (uint32_t child : directory.childrenOf(index)) {
            if (child >= seen.size() || seen[child])
                continue;
            seen[child] = true;
            const CompoundDirEntry *entry = directory.entryAt(child);
            const std::string childPath = path + "/" + entry->name;
            fuzz::touchText(childPath);
            if (entry->isStorage)
                pending.emplace_back(child, childPath);
            else if (streams++ < kMaxStreamsVisited)
                readStream(file, childPath);
        }
    }
}

void readThroughCodec(const std::string &path)
{
    const CodecHeader *codec = oibCodecHeader();
    CodecHandle h = codec->createHandle();
    h.fileName = path.c_str();
    fuzz::installHooks(&h);
    if (codec->probe(nullptr, 0) != -1)
        fuzz::fail("the probe answered without bytes");
    if (codec->open(&h, 0) == 0) {
        const uint32_t pages = codec->pageCount(&h);
        const ImageInfo info = codec->pageInfo(&h, 0);
        volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
        (void)described;
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        h.image = &bitmap;
        for (uint32_t visit = 0; visit < pages && visit <= fuzz::kMaxPagesVisited; ++visit) {
            const uint32_t page = visit < fuzz::kMaxPagesVisited ? visit : pages - 1;
            if (!fuzz::pageFitsBudget(info))
                break;
            fuzz::touchPlanes(codec->readPage(&h, page), bitmap);
        }
        // A page past the end reads the last one.
        if (pages > 0 && fuzz::pageFitsBudget(info))
            fuzz::touchPlanes(codec->readPage(&h, pages), bitmap);
        DTagMap map;
        codec->exportMetadata(&h, &map);
        fuzz::touchMap(map);
        freeBitmapPlanesWithHooks(&h, &bitmap);
    }
    codec->close(&h);
    codec->destroyHandle(&h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const std::string path = inputAsFile(data, size);
    if (path.empty())
        return 0;
    {
        CompoundFile file(path);
        if (file.open())
            walkDirectory(file);
    }
    readThroughCodec(path);
    return 0;
}
