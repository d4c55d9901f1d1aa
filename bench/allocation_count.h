// Counts the heap allocations made by the code linked into this executable (the program's
// own modules and this driver), not by the shared libraries it calls: the link wraps
// malloc, calloc, realloc and operator new for these objects only.
#pragma once

long ownAllocations();
