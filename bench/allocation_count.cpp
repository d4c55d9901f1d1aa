// The two counts: every allocation through the malloc, calloc and realloc defined here, and
// this executable's own through the --wrap symbols that its link points them to.
#include "allocation_count.h"

#include <cstddef>

namespace {
long own = 0;
long all = 0;
}  // namespace

long ownAllocations() { return own; }
long allAllocations() { return all; }

extern "C" {
// glibc's allocator under its own names.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

// Defined in the executable, these take the place of the C library's for every caller.
void* malloc(std::size_t size) {
  ++all;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++all;
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  ++all;
  return __libc_realloc(block, size);
}

// Reached only from this executable's own objects, through the link's --wrap.
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);

void* __wrap_malloc(std::size_t size) {
  ++own;
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  ++own;
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  ++own;
  return __real_realloc(block, size);
}
void* __wrap__Znwm(std::size_t size) {
  ++own;
  return __real__Znwm(size);
}
void* __wrap__Znam(std::size_t size) {
  ++own;
  return __real__Znam(size);
}
}
