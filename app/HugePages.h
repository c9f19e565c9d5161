// Large buffers in huge pages where the system offers them. The first touch
// of each small page of fresh memory is most of what loading a large file
// costs, above all on a virtual machine; a huge page is touched once for
// 512 of them.
#pragma once

#include <QtGlobal>

namespace HugePages {

// Asks for huge pages under the part of the `size` bytes at `data` that can
// lie in whole ones; call it before they are first written. Does nothing
// where the system has no such advice.
void advise(void* data, qsizetype size);

} // namespace HugePages
