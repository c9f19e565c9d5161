// qumo-upload --station: the command line's part of a station run.
#pragma once

#include "upload/cli/CommandLine.h"

// Gives the exit status: 0 when no board failed, 1 when one did, 2 for bad
// usage or a file refused, 128 + the signal when stopped by one.
int runStation(const CommandLine& line);
