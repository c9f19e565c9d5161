// --list-ports: the system's ports as qumo-upload prints them, one line or
// one JSON object each.
#pragma once

#include "ports/PortListing.h"

#include <cstdio>

namespace PortListing {

// Prints one line (or JSON object) per port; gives the exit status.
int list(bool json, std::FILE* out);

} // namespace PortListing
