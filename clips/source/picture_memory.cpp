#include "picture_memory.h"

#include <cstdlib>

#include <sys/mman.h>

namespace kalvimo::media {

std::uint8_t* AllocatePicture(std::size_t size)
{
    constexpr std::size_t HugePage = std::size_t{2} << 20;
    if (size < HugePage)
        return static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) & ~std::size_t{63}));
    // aligned_alloc takes whole multiples of the alignment only; the tail
    // past size is never written, so it costs no memory, and the last,
    // partial huge page stays in small pages.
    void* p = std::aligned_alloc(HugePage, (size + HugePage - 1) & ~(HugePage - 1));
    if (p)
        madvise(p, size & ~(HugePage - 1), MADV_HUGEPAGE); // a hint: without it the pages are small
    return static_cast<std::uint8_t*>(p);
}

} // namespace kalvimo::media
