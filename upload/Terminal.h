// The terminal that qumo-upload's live rows are drawn on.
#pragma once

#include <cstdio>

namespace Terminal {

// Whether `stream` is a terminal.
bool isTerminal(std::FILE* stream);

// Whether rows can be redrawn in place on `stream`: a terminal that takes
// cursor movements (on Windows once asked to).
bool canRedraw(std::FILE* stream);

// The columns of the terminal behind `stream`, or 80 when it does not say.
int columns(std::FILE* stream);

} // namespace Terminal
