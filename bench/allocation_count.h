// Counts heap allocations two ways:
// - own: calls to malloc, calloc, realloc and operator new made from the code linked into
//   this executable (the program's own modules and this driver), which the link wraps for
//   these objects only;
// - all: every malloc, calloc and realloc in the process, the GL driver's included (and
//   operator new, which allocates through malloc).
#pragma once

long ownAllocations();
long allAllocations();
