// A property a fuzz target holds the code to: when it fails, the abort makes
// libFuzzer keep the input that broke it.
#pragma once

#include <cstdlib>

inline void require(bool holds)
{
    if (!holds)
        std::abort();
}
