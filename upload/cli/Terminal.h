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

// From now on a change of the terminal's size is noted (SIGWINCH).
void noteResizes();
// Whether the terminal changed its size since the last call.
bool takeResize();

// The controlling terminal (/dev/tty) opened for writing, for a question
// when standard error goes elsewhere; nullptr when there is none.
std::FILE* openControlling();

} // namespace Terminal
