// The process-wide registry of the records that image values own.
//
// Every copy, assignment and release of an image value looks its record up,
// so a search through the list made loading a stack of n pages cost n^2
// comparisons, and releasing the pages from the first one on moved the
// whole list up once per page. The list is therefore kept as slots that a
// leaving record only empties, a hash from record to slot, and a count of
// empty slots per prefix (a Fenwick tree): a record's index is its slot less
// the empty slots before it, which is the slot itself while none is empty.
// Empty slots at the end are dropped at once, the others when they reach
// half the slots, and before the list is handed out, so the list that
// bitmapRegistry() shows never has holes and its order and indexes are
// those of a plain list with erasure.
//
// GUI thread only, like the image values themselves: there is no lock.

#include "imagebitmap.h"

#include <new>
#include <unordered_map>

namespace {

// Fewer slots than this are not worth compacting before handing out.
constexpr size_t kMinCompactSlots = 64;

class Registry {
public:
    const std::vector<ImageBitmap *> &list()
    {
        compact();
        return m_slots;
    }

    int indexOf(const ImageBitmap *bitmap) const
    {
        const auto it = m_slotOf.find(bitmap);
        if (it == m_slotOf.end())
            return -1;
        const size_t slot = it->second;
        return static_cast<int>(m_holes == 0 ? slot : slot - holesBefore(slot));
    }

    bool append(ImageBitmap *bitmap)
    try {
        if (!bitmap || m_slotOf.count(bitmap))
            return false;
        // Room first, so that nothing below can fail half-way.
        m_slots.reserve(m_slots.size() + 1);
        m_tree.reserve(m_slots.size() + 2);
        if (m_tree.empty())
            m_tree.push_back(0);
        m_slotOf.emplace(bitmap, m_slots.size());
        m_slots.push_back(bitmap);
        // The new node covers slots (i - lowbit(i), i]; all but the new one
        // exist already and their empty slots are counted.
        const size_t i = m_slots.size();
        m_tree.push_back(static_cast<uint32_t>(prefixHoles(i - 1) - prefixHoles(i - (i & (~i + 1)))));
        return true;
    } catch (const std::bad_alloc &) {
        m_slotOf.erase(bitmap);
        return false;
    }

    void remove(const ImageBitmap *bitmap)
    {
        const auto it = m_slotOf.find(bitmap);
        if (it == m_slotOf.end())
            return;
        const size_t slot = it->second;
        m_slotOf.erase(it);
        m_slots[slot] = nullptr;
        for (size_t i = slot + 1; i < m_tree.size(); i += i & (~i + 1))
            ++m_tree[i];
        ++m_holes;
        // The tree's nodes only cover slots before them, so the last ones go
        // without touching the rest.
        while (!m_slots.empty() && !m_slots.back()) {
            m_slots.pop_back();
            m_tree.pop_back();
            --m_holes;
        }
        if (m_holes * 2 > m_slots.size() && m_slots.size() >= kMinCompactSlots)
            compact();
    }

private:
    // Empty slots among the first n.
    size_t prefixHoles(size_t n) const
    {
        size_t sum = 0;
        for (size_t i = n; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }
    size_t holesBefore(size_t slot) const { return prefixHoles(slot); }

    // Never allocates: the slots shrink in place and the hash only has its
    // values changed.
    void compact()
    {
        if (m_holes == 0)
            return;
        size_t kept = 0;
        for (ImageBitmap *bitmap : m_slots) {
            if (!bitmap)
                continue;
            m_slotOf[bitmap] = kept;
            m_slots[kept++] = bitmap;
        }
        m_slots.resize(kept);
        m_tree.assign(kept + 1, 0);
        m_holes = 0;
    }

    std::vector<ImageBitmap *> m_slots;
    std::unordered_map<const ImageBitmap *, size_t> m_slotOf;
    std::vector<uint32_t> m_tree;   // 1-based; node i counts empty slots (i - lowbit(i), i]
    size_t m_holes = 0;
};

Registry &registry()
{
    // Never destroyed: image values that outlive static destruction (globals
    // of other units) must still find the list when they release.
    static auto *instance = new Registry();
    return *instance;
}

} // namespace

const std::vector<ImageBitmap *> &bitmapRegistry()
{
    return registry().list();
}

int bitmapRegistryIndex(const ImageBitmap *bitmap)
{
    return bitmap ? registry().indexOf(bitmap) : -1;
}

bool bitmapRegistryAppend(ImageBitmap *bitmap)
{
    return registry().append(bitmap);
}

void bitmapRegistryRemove(const ImageBitmap *bitmap)
{
    registry().remove(bitmap);
}
