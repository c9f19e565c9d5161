// <windows.h> as the Win32 port layer takes it: without the min and max
// macros and without the parts of the API that it does not use.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
