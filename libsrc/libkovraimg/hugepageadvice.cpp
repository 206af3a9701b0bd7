// Reads the transparent-huge-page settings and the free blocks of the
// page allocator, and decides per block whether huge-page advice is cheap.

#include "hugepageadvice.h"

#include <cstdlib>
#include <sstream>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kov {
namespace detail {

namespace {

constexpr uint64_t kSmallPageBytes = 4096;
// Below two huge pages the saving is a few hundred faults at most.
constexpr uint64_t kMinimumHugePages = 2;
// Free huge-page blocks wanted per huge page of the block: the page cache of
// the file being read and other threads draw on the same blocks while the
// plane is filled.
constexpr uint64_t kFreeBlocksPerPage = 2;
// Free blocks never counted on, in bytes: with fewer than these left the
// kernel's own allocations and watermarks make faults compact anyway (seen
// with a few hundred MiB free in 2 MiB blocks and the rest in 4 KiB pieces).
constexpr uint64_t kReservedFreeBytes = 512u << 20;

// The word in brackets of a setting such as "always [madvise] never".
std::string chosen(const std::string &setting)
{
    const auto open = setting.find('[');
    const auto close = setting.find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos)
        return std::string();
    return setting.substr(open + 1, close - open - 1);
}

// Free blocks of at least `order` (in small pages), counted in blocks of
// exactly that order, over every zone but the small DMA one, which large
// allocations do not reach.
uint64_t freeBlocksOfOrder(const std::string &buddyinfo, unsigned int order)
{
    uint64_t blocks = 0;
    std::istringstream lines(buddyinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        // "Node 0, zone   Normal   c0 c1 ... c10"
        while (words >> word && word != "zone") {
        }
        std::string zone;
        if (!(words >> zone) || zone == "DMA")
            continue;
        unsigned long long count = 0;
        for (unsigned int o = 0; words >> count && o < 64; ++o) {
            if (o < order)
                continue;
            const unsigned int shift = o - order;
            // A count or shift past any real machine's memory ends the sum.
            if (shift >= 32 || count > (UINT64_MAX >> 32))
                return UINT64_MAX;
            blocks += static_cast<uint64_t>(count) << shift;
        }
    }
    return blocks;
}

#if defined(__linux__)
std::string readSmallFile(const char *path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // The kernel's own texts: a few lines per memory node.
    while (text.size() < (1u << 20)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}
#endif

} // namespace

uint64_t hugePageAdviceFor(const std::string &enabled, const std::string &defrag,
                           const std::string &buddyinfo, uint64_t hugePageBytes, uint64_t bytes)
{
    if (hugePageBytes <= kSmallPageBytes || (hugePageBytes & (hugePageBytes - 1)) != 0)
        return 0;
    // "always" gives huge pages without advice, and the advice would only
    // add the compaction stalls that "defrag" keeps for advised blocks;
    // "never" gives none.
    if (chosen(enabled) != "madvise")
        return 0;
    const uint64_t pages = bytes / hugePageBytes;
    if (pages < kMinimumHugePages)
        return 0;
    // With these a fault that finds no free huge page takes small ones at
    // once and leaves compaction to the background.
    const std::string fallback = chosen(defrag);
    if (fallback == "defer" || fallback == "never")
        return hugePageBytes;
    // "always", "madvise" and "defer+madvise" compact on the faulting
    // thread: advise only what the free blocks cover.
    unsigned int order = 0;
    while ((kSmallPageBytes << order) < hugePageBytes)
        ++order;
    const uint64_t free = freeBlocksOfOrder(buddyinfo, order);
    const uint64_t reserved = kReservedFreeBytes / hugePageBytes;
    return free >= reserved && (free - reserved) / kFreeBlocksPerPage >= pages ? hugePageBytes : 0;
}

uint64_t hugePageAdviceFor(uint64_t bytes)
{
#if defined(__linux__)
    struct Settings {
        std::string enabled;
        std::string defrag;
        uint64_t hugePageBytes = 0;
    };
    static const Settings settings = [] {
        Settings s;
        s.enabled = readSmallFile("/sys/kernel/mm/transparent_hugepage/enabled");
        s.defrag = readSmallFile("/sys/kernel/mm/transparent_hugepage/defrag");
        s.hugePageBytes =
            std::strtoull(readSmallFile("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size").c_str(),
                          nullptr, 10);
        return s;
    }();
    if (chosen(settings.enabled) != "madvise" || settings.hugePageBytes == 0 ||
        bytes / settings.hugePageBytes < kMinimumHugePages)
        return 0;
    return hugePageAdviceFor(settings.enabled, settings.defrag, readSmallFile("/proc/buddyinfo"),
                             settings.hugePageBytes, bytes);
#else
    (void)bytes;
    return 0;
#endif
}

} // namespace detail
} // namespace kov
