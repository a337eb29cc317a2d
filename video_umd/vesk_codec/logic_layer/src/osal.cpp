/*
 * Memory and string helpers with C linkage over the C library. Sizes taken as int are cast to
 * size_t, so they must not be negative: -1 would become the largest size_t.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vesk_osal.h"

extern "C" {

void* vesk_osal_memcpy(void* dst, const void* src, int len) {
  return std::memcpy(dst, src, static_cast<size_t>(len));
}

int vesk_osal_memcmp(const void* a, const void* b, int len) {
  return std::memcmp(a, b, static_cast<size_t>(len));
}

void* vesk_osal_memset(void* buf, int value, int len) {
  return std::memset(buf, value, static_cast<size_t>(len));
}

void* vesk_osal_malloc(int size) { return std::malloc(static_cast<size_t>(size)); }

// On failure this returns null and p stays allocated, so the caller must keep the old pointer
// until the result is checked.
void* vesk_osal_realloc(void* p, int size) { return std::realloc(p, static_cast<size_t>(size)); }

void vesk_osal_free(void* p) { std::free(p); }

void* vesk_osal_calloc(size_t count, size_t size) { return std::calloc(count, size); }

char* vesk_osal_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t length = std::strlen(s);
  // The allocation size passes through an int: a longer string would wrap
  // it and the copy would overrun the block.
  if (length >= static_cast<size_t>(INT_MAX)) return nullptr;
  // Realloc of null acts as malloc. "abc" has length 3 and gets 4 bytes, terminator included; the
  // caller frees the copy.
  char* copy = static_cast<char*>(vesk_osal_realloc(nullptr, static_cast<int>(length + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s, length + 1);
  return copy;
}

}  // extern "C"
