#include "firmware/HugePages.h"

// Systems without the advice fault their pages in one at a time.
namespace HugePages {

void faultIn(void*, qsizetype)
{
}

} // namespace HugePages
