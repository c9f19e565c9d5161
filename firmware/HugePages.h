// Large buffers backed by huge pages and faulted in before they are first
// written. The first touch of each page of fresh memory is most of what
// loading a large file costs, above all on a virtual machine, where a fault
// costs microseconds.
#pragma once

#include <QtGlobal>

namespace HugePages {

// Asks for huge pages under the part of the `size` bytes at `data` that can
// lie in whole ones (one fault for 512 small pages), and has every page
// faulted in by one call rather than by one trap a page. Call it before the
// bytes are first written. Does nothing where the system has no such advice.
void faultIn(void* data, qsizetype size);

} // namespace HugePages
