/*
 * Advises only the whole 2 MiB pages inside a buffer.
 */
#include "HugePages.h"

#include <sys/mman.h>

namespace HugePages {

void advise(void* data, qsizetype size)
{
    constexpr quintptr hugePage = 2 << 20;
    const auto start = reinterpret_cast<quintptr>(data);
    // For 4 MiB starting at 3 MiB, begin is 4 MiB and end is 6 MiB.
    const quintptr begin = (start + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (start + size) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace HugePages
