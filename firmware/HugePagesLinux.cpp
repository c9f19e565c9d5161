#include "firmware/HugePages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace HugePages {

namespace {

// The whole `unit`s inside the range, as madvise() wants it.
void advise(quintptr start, quintptr end, quintptr unit, int advice)
{
    const quintptr begin = (start + unit - 1) & ~(unit - 1);
    end &= ~(unit - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

} // namespace

void faultIn(void* data, qsizetype size)
{
    const auto start = reinterpret_cast<quintptr>(data);
    const quintptr end = start + static_cast<quintptr>(size);
    advise(start, end, quintptr(2) << 20, MADV_HUGEPAGE);
    // Linux 5.14 and later; an older kernel refuses it and the pages come
    // one fault at a time, as without it.
#ifdef MADV_POPULATE_WRITE
    advise(start, end, static_cast<quintptr>(::getpagesize()), MADV_POPULATE_WRITE);
#endif
}

} // namespace HugePages
