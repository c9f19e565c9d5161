#include "HugePages.h"

// Systems without the advice keep small pages.
namespace HugePages {

void advise(void*, qsizetype)
{
}

} // namespace HugePages
