#include "firmware/FreshMemory.h"

// Systems without the advice fault their pages in one at a time.
namespace FreshMemory {

void prepare(void*, qsizetype)
{
}

} // namespace FreshMemory
